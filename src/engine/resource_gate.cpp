#include "engine/resource_gate.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "codec/format.hpp"
#include "codec/probe.hpp"
#include "codec/svg.hpp"
#include "engine/resize.hpp"

namespace kel {
namespace {

constexpr std::uint64_t kDecodedBytesPerPixel = 4;
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kBudgetPerProcessor = 128 * kMiB;
constexpr std::uint64_t kLeastBudget = 1024 * kMiB;
// What a worker may keep for its next file: eight of them keep at most a quarter of the least
// budget.
constexpr std::uint64_t kHandBackFrom = 32 * kMiB;

// An encoder's own state per output pixel: beside the decoded picture at the peak, measured on
// one 18-megapixel photograph, and what it still holds once it has released the picture (WebP's
// sharp YUV conversion is most of its peak and ends before the release). An "auto" job keeps the
// source's format, never AVIF; of its formats, only JPEG and WebP release their pixels.
struct EncoderBytesPerPixel {
  std::uint64_t peak;
  std::uint64_t held;
};

EncoderBytesPerPixel encoder_bytes_per_pixel(std::string_view format) {
  if (format == "avif") return {22, 22};
  if (format == "jpeg" || format == "tiff") return {5, 5};
  if (format == "png") return {6, 6};
  if (format == "webp") return {9, 3};
  return {9, 5};
}

// The file's format by its content, as decoding recognises it; none when it cannot be told.
std::optional<SourceFormat> format_of(const std::string& path) {
  auto sniffed = sniff_format(path);
  return sniffed.ok() ? *sniffed : std::nullopt;
}

}  // namespace

WorkingMemory estimate_working_memory(const JobFile& file, const JobOptions& options,
                                      std::uint64_t unreadable, SvgRenderer* svg,
                                      const std::atomic<bool>* cancel) {
  const bool known = file.width != 0 && file.height != 0;
  const std::optional<SourceFormat> format = format_of(file.path);
  // libheif builds a HEIF picture whole before it crops it to the size the page was told, so a
  // HEIF file's header is read again for what its decoding holds.
  std::optional<ImageHeader> header;
  if (!known || format == SourceFormat::Heif) {
    if (auto read = read_image_header(file.path, cancel, svg);
        read.ok() && read->width && read->height) {
      header = std::move(read).value();
    }
  }
  if (!known && !header) return {unreadable, unreadable};
  const std::uint32_t width = known ? file.width : header->width;
  const std::uint32_t height = known ? file.height : header->height;
  std::uint64_t output = std::uint64_t{width} * height;
  const std::uint64_t source = header ? std::max(output, header->decoded_pixels) : output;
  const ResizeOutcome resize = compute_resize(width, height, options.resize);
  if (resize.resizes()) {
    if (auto size = resized_pixel_size(resize, width, height); size.ok()) {
      output = std::uint64_t{size->width} * size->height;
    }
  }
  const EncoderBytesPerPixel encoder = encoder_bytes_per_pixel(options.outputFormat);
  // A drawing comes through a memory file as large as the pixels, read into them here.
  const std::uint64_t renderer =
      format == SourceFormat::Svg ? svg_draw_memory(file.path, source) : 0;
  const std::uint64_t pixels_file = renderer ? kDecodedBytesPerPixel * source : 0;
  return {kDecodedBytesPerPixel * source + pixels_file + encoder.peak * output,
          encoder.held * output, renderer};
}

bool hands_back_freed_memory(const WorkingMemory& memory) {
  return memory.peak >= kHandBackFrom;
}

std::uint64_t working_memory_budget(unsigned processors, std::uint64_t physical_memory) {
  const std::uint64_t budget = std::max(kLeastBudget, kBudgetPerProcessor * processors);
  return physical_memory ? std::min(budget, physical_memory / 4) : budget;
}

std::uint64_t physical_memory_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

ResourceGate::Pass::~Pass() {
  if (gate_) gate_->release(bytes_, threads_, 1);
}

void ResourceGate::Pass::shrink_to(std::uint64_t bytes) {
  if (!gate_ || bytes >= bytes_) return;
  gate_->release(bytes_ - bytes, 0, 0);
  bytes_ = bytes;
}

ResourceGate::Pass ResourceGate::enter(std::uint64_t bytes, unsigned threads_wanted,
                                       const CancelFlag& cancel) {
  std::unique_lock guard(lock_);
  const auto place = queue_.emplace(queue_.end());
  const unsigned threads = std::clamp(threads_wanted, 1u, threads_);
  for (;;) {
    if (cancel && cancel->load()) {
      queue_.erase(place);
      guard.unlock();
      changed_.notify_all();  // the next in line may be first now
      return Pass();
    }
    const bool fits = in_use_ + bytes <= budget_ && threads_held_ + threads <= threads_;
    if (place == queue_.begin() && (holders_ == 0 || fits)) break;
    changed_.wait(guard);
  }
  queue_.erase(place);
  in_use_ += bytes;
  ++holders_;
  threads_held_ += threads;
  guard.unlock();
  changed_.notify_all();  // the next in line may fit too
  return Pass(this, bytes, threads);
}

void ResourceGate::wake() {
  // Taking the lock orders this after a waiter's look at its flag, so the wake is not lost.
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
}

std::uint64_t ResourceGate::waiting() {
  std::lock_guard guard(lock_);
  return queue_.size();
}

void ResourceGate::release(std::uint64_t bytes, unsigned threads, unsigned holders) {
  {
    std::lock_guard guard(lock_);
    in_use_ -= bytes;
    threads_held_ -= threads;
    holders_ -= holders;
  }
  changed_.notify_all();
}

}  // namespace kel
