#include "engine/file_pipeline.hpp"

#include <sys/stat.h>
#include <cmath>
#include <filesystem>
#include <optional>
#include <variant>

#include "base/atomic_write.hpp"
#include "base/file_io.hpp"
#include "base/path_identity.hpp"
#include "base/text.hpp"
#include "codec/decode.hpp"
#include "codec/encode.hpp"
#include "codec/encode_jpeg.hpp"
#include "codec/messages.hpp"
#include "codec/metadata.hpp"
#include "codec/probe.hpp"
#include "codec/resample.hpp"
#include "engine/resize.hpp"
#include "engine/target_search.hpp"

namespace kel {
namespace {

constexpr std::string_view kFirstFrameOnly = "仅处理动图首帧";
constexpr std::string_view kSkipped = "同名文件已存在，已跳过";
constexpr std::string_view kKeptOriginal = "已保留原文件（重新编码体积更大）";

bool is_output_format(std::string_view f) {
  return f == "png" || f == "jpeg" || f == "webp" || f == "avif" || f == "tiff";
}

std::string choose_format(const JobOptions& options, const std::string& source) {
  std::string chosen = options.outputFormat == "auto" ? source : options.outputFormat;
  if (is_output_format(chosen)) return chosen;
  return (source == "heif" || source == "gif" || source == "svg") ? "png" : "jpeg";
}

std::string extension_for(const std::string& format) {
  return format == "jpeg" ? "jpg" : format;
}

std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

Status create_parent_folders(const std::string& path) {
  const std::string parent = parent_of(path);
  if (parent.empty()) return success();
  std::error_code ec;
  std::filesystem::create_directories(parent, ec);
  if (ec) return fail(humanize_error(io_error_from_errno(ec.value()).text));
  return success();
}

std::string size_missed_message(std::uint64_t output_size) {
  const auto kb =
      static_cast<std::uint64_t>(std::llround(static_cast<double>(output_size) / 1024.0));
  return "未达到目标体积，已取最小结果（约 " + std::to_string(kb) + " KB）";
}

// JPEG data has no alpha: transparent pixels would show the colours stored under them, so they
// go onto white first. Lossy TIFF holds JPEG data too, and the target search encodes it lossy.
bool encodes_jpeg_data(const std::string& format, const JobOptions& options) {
  if (format == "tiff") return options.qualityMode == "target" || !options.lossless;
  return format == "jpeg";
}

// The source file may stand in for the result: then only the encoded size decides.
bool may_keep_source(const std::string& format, const std::string& source_format,
                     const ResizeOutcome& resize, const JobOptions& options) {
  return format == source_format && !resize.resizes() && options.onlyIfSmaller;
}

// The name shows the size stored in the source, or the box that the resize asked for.
PixelSize name_size(const ResizeOutcome& resize, std::uint32_t stored_width,
                    std::uint32_t stored_height) {
  if (resize.resizes()) return {resize.width, resize.height};
  return {stored_width, stored_height};
}

void mark_skipped(FileResult& result) {
  result.status = "skipped";
  result.message = kSkipped;
  result.ok = true;
}

// Under "skip", a file already at the output name ends the file before its pixels are decoded,
// when the header gives the name and nothing but "skipped" can come of it.
bool skipped_before_decoding(const JobFile& file, const JobOptions& options, std::size_t index,
                             const JobInputs& inputs, FileResult& result,
                             const std::atomic<bool>* cancel, SvgRenderer* svg) {
  if (options.output.conflict != "skip") return false;
  // A header that fails is decoding's to report.
  auto header = read_image_header(file.path, cancel, svg);
  if (!header.ok()) return false;
  const std::string format = choose_format(options, header->format);
  const ResizeOutcome resize = compute_resize(header->width, header->height, options.resize);
  if (!resized_pixel_size(resize, header->width, header->height).ok()) return false;
  if (may_keep_source(format, header->format, resize, options)) return false;
  const PixelSize name = name_size(resize, header->stored_width, header->stored_height);
  if (!skips_existing_output(file.path, file.rootDir, extension_for(format), options.output, inputs,
                             index, name.width, name.height)) {
    return false;
  }
  result.sourceWidth = header->stored_width;
  result.sourceHeight = header->stored_height;
  result.format = format;
  mark_skipped(result);
  return true;
}

struct Encoded {
  std::vector<std::uint8_t> bytes;
  std::uint8_t quality = 0;
  bool reached = true;
};

}  // namespace

Status copy_original(const std::string& input, const std::string& output) {
  if (Status made = create_parent_folders(output); !made.ok()) return made;
  if (path_key(input) == path_key(output)) return success();
  auto opened = open_input(input);
  if (auto* error = std::get_if<IoError>(&opened)) return fail(io_error_message(*error));
  Status copied = copy_file_atomically(std::get<UniqueFd>(opened), output);
  if (!copied.ok()) return fail(humanize_error(copied.error()));
  return success();
}

FileResult process_file(const JobFile& file, const JobOptions& options, std::size_t index,
                        ReservedPaths& reserved, const std::atomic<bool>* cancel,
                        unsigned encoder_threads, const PixelsReleased& released,
                        SvgRenderer* svg) {
  const SteadyInstant start = std::chrono::steady_clock::now();
  FileResult result = new_file_result(file);
  result.quality = options.quality;
  const auto finish = [&]() { return finish_file_result(start, std::move(result)); };

  struct stat st;
  if (::stat(file.path.c_str(), &st) != 0) {
    result.message = io_error_message(io_error_from_errno(errno));
    return finish();
  }
  result.inputSize = static_cast<std::uint64_t>(st.st_size);
  if (skipped_before_decoding(file, options, index, reserved.inputs(), result, cancel, svg)) {
    return finish();
  }

  auto decoded = decode_image(file.path, cancel, svg);
  if (!decoded.ok()) {
    result.message = cancel && cancel->load() ? std::string(kCancelledMessage) : decoded.error();
    return finish();
  }
  result.sourceWidth = decoded->source_width;
  result.sourceHeight = decoded->source_height;
  if (decoded->frames >= 2 && decoded->format == "gif") result.message = kFirstFrameOnly;

  const std::string format = choose_format(options, decoded->format);
  result.format = format;

  RgbaBuffer image = std::move(decoded->image);
  // A kept original shows the size it is displayed at, as the file list does.
  const PixelSize shown{image.width, image.height};
  const ResizeOutcome resize = compute_resize(image.width, image.height, options.resize);
  if (resize.resizes()) {
    auto size = resized_pixel_size(resize, image.width, image.height);
    if (!size.ok()) {
      result.message = size.error();
      return finish();
    }
    if (size->width != image.width || size->height != image.height) {
      image = resize_lanczos3(image, size->width, size->height);
    }
  }
  if (encodes_jpeg_data(format, options) && decoded->has_alpha) flatten_on_white(image);

  // The metadata kept is part of the result, so it counts against a target size. It is read
  // once, on first use, and only where the output takes it: from the source's segments and
  // chunks that hold it, not its image data.
  std::optional<CarriedMetadata> metadata;
  const EncodingFinish carry_metadata = [&](std::vector<std::uint8_t> bytes) {
    if (!options.keepMetadata || !format_carries_metadata(format)) return bytes;
    if (!metadata) metadata = read_file_metadata(file.path);
    auto with_metadata = write_metadata(*metadata, bytes);
    return with_metadata ? std::move(*with_metadata) : bytes;
  };

  const std::uint32_t encoded_width = image.width;
  const std::uint32_t encoded_height = image.height;
  Encoded encoded;
  if (options.qualityMode == "target") {
    const std::uint64_t target =
        std::max<std::uint64_t>(1024, std::uint64_t{options.targetKB} * 1024);
    auto found = find_quality_for_target(image, format, target, carry_metadata, encoder_threads);
    if (!found.ok()) {
      result.message = found.error();
      return finish();
    }
    encoded = {std::move(found->bytes), found->quality, found->reached};
  } else {
    // The encoder takes the pixels and may release them as soon as it has its own copy.
    auto bytes = encode_image(std::move(image), format, options.quality, options.lossless,
                              encoder_threads, released);
    if (!bytes.ok()) {
      result.message = bytes.error();
      return finish();
    }
    encoded = {carry_metadata(std::move(*bytes)), options.quality, true};
  }

  const PixelSize name = name_size(resize, decoded->source_width, decoded->source_height);
  const std::optional<std::string> output =
      build_output_path(file.path, file.rootDir, extension_for(format), options.output, reserved,
                        index, name.width, name.height);

  const bool keep_source = may_keep_source(format, decoded->format, resize, options) &&
                           encoded.bytes.size() >= result.inputSize;
  // The result's path goes to the window as text: one that text cannot name is not written.
  const std::string* reported = output ? &*output : keep_source ? &file.path : nullptr;
  if (reported && !is_valid_utf8(*reported)) {
    result.message = msg::kPathNotUtf8;
    return finish();
  }
  if (keep_source) {
    result.status = "original";
    result.message = kKeptOriginal;
    result.outputSize = result.inputSize;
    result.width = shown.width;
    result.height = shown.height;
    if (!output) {
      result.outputPath = to_valid_utf8(file.path);
      result.ok = true;
      return finish();
    }
    Status copied = copy_original(file.path, *output);
    if (copied.ok()) {
      result.outputPath = to_valid_utf8(*output);
      result.ok = true;
    } else {
      result.message = copied.error();
      result.status = "error";
      result.ok = false;
    }
    return finish();
  }

  if (!output) {
    mark_skipped(result);
    return finish();
  }
  if (Status made = create_parent_folders(*output); !made.ok()) {
    result.message = made.error();
    return finish();
  }
  if (Status written = write_file_atomically(*output, encoded.bytes); !written.ok()) {
    result.message = humanize_error(written.error());
    return finish();
  }
  result.outputPath = to_valid_utf8(*output);
  result.outputSize = encoded.bytes.size();
  result.width = encoded_width;
  result.height = encoded_height;
  result.quality = encoded.quality;
  result.ok = true;
  if (encoded.reached) {
    result.status = "done";
  } else {
    result.status = "size-missed";
    result.message = size_missed_message(result.outputSize);
  }
  return finish();
}

}  // namespace kel
