// JPEG through libjpeg-turbo. libjpeg reports errors by calling back; the callbacks jump back to
// the one function that called into the library, so only C frames and callbacks that hold
// nothing to destroy are ever skipped.
#include <algorithm>
#include <array>
#include <atomic>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include "codec/decoders.hpp"
#include "codec/exif_orientation.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// A progressive file's decoding work is its scans times the blocks each one covers, and a scan
// of end-of-band runs over a whole picture takes a hundred bytes. libjpeg-turbo's tools write at
// most 100 scans, each over at most the whole picture, and encoders far fewer: scans that add up
// to more passes over the picture than that are refused as damaged. A small picture may have any
// number of scans up to kMaxScans, whose work stays within kMaxScans passes over 512 x 512 grey
// pixels.
constexpr int kMaxScans = 1000;
constexpr std::uint64_t kMaxScanPasses = 100;
constexpr std::uint64_t kMinScanWorkBlocks = std::uint64_t{kMaxScans} * 64 * 64;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void fail_with(j_common_ptr cinfo, const char* text) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->message, sizeof err->message, "%s", text);
  std::longjmp(err->jump, 1);
}

[[noreturn]] void on_error_exit(j_common_ptr cinfo) {
  if (cinfo->err->msg_code == JERR_NO_BACKING_STORE) fail_with(cinfo, kMemoryLimitText.data());
  if (cinfo->err->msg_code == JERR_INPUT_EMPTY) {
    fail_with(cinfo, "Premature end of JPEG file: the file is empty");
  }
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  fail_with(cinfo, text);
}

// Scan data that ends early (a cut-off file, or a frame header promising more rows than the data
// holds) is only a warning to libjpeg, which pads the picture with grey; here it fails the decode.
void on_emit_message(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  const int code = cinfo->err->msg_code;
  if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER) on_error_exit(cinfo);
}

void on_output_message(j_common_ptr) {}

// libjpeg calls its progress monitor before each scan and between the rows of every pass.
struct Progress {
  jpeg_progress_mgr pub{};
  const std::atomic<bool>* cancel = nullptr;
  int counted_scan = 0;         // the last scan whose blocks are in scan_work
  std::uint64_t scan_work = 0;  // blocks of all scans so far, each counted once per scan
};

std::uint64_t picture_blocks(j_decompress_ptr cinfo) {
  std::uint64_t blocks = 0;
  for (int c = 0; c < cinfo->num_components; ++c) {
    const jpeg_component_info& component = cinfo->comp_info[c];
    blocks += std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return blocks;
}

void on_progress(j_common_ptr common) {
  auto* progress = reinterpret_cast<Progress*>(common->progress);
  if (progress->cancel && progress->cancel->load(std::memory_order_relaxed)) {
    fail_with(common, msg::kFailed.data());
  }
  if (!common->is_decompressor) return;
  const auto cinfo = reinterpret_cast<j_decompress_ptr>(common);
  if (cinfo->input_scan_number > kMaxScans) fail_with(common, "Invalid JPEG file: too many scans");
  if (cinfo->input_scan_number == progress->counted_scan) return;
  progress->counted_scan = cinfo->input_scan_number;
  for (int c = 0; c < cinfo->comps_in_scan; ++c) {
    const jpeg_component_info* component = cinfo->cur_comp_info[c];
    progress->scan_work += std::uint64_t{component->width_in_blocks} * component->height_in_blocks;
  }
  const std::uint64_t budget = std::max(kMinScanWorkBlocks, kMaxScanPasses * picture_blocks(cinfo));
  if (progress->scan_work > budget) {
    fail_with(common, "Invalid JPEG file: more scans over the picture than any encoder writes");
  }
}

// The first APP1 segment that holds EXIF, which is where orientation is read. libjpeg's own
// saving of markers appends each to its list by walking the whole list, so a file of many tiny
// APP1 segments took time that grows with the square of their count; this keeps the one block
// that is used and skips every other APP1 segment unread.
struct ExifSegment {
  static constexpr std::size_t kMaxPayload = 0xFFFF - 2;  // the length field counts itself
  std::array<std::uint8_t, kMaxPayload> data{};
  std::size_t size = 0;
  bool found = false;

  std::span<const std::uint8_t> payload() const { return std::span(data).first(size); }
};

// Fills `out` from the input. The stdio source never suspends: at the end of the file it warns,
// which fails the decode.
void read_input(j_decompress_ptr cinfo, std::uint8_t* out, std::size_t count) {
  jpeg_source_mgr* source = cinfo->src;
  while (count > 0) {
    if (source->bytes_in_buffer == 0 && !source->fill_input_buffer(cinfo)) {
      fail_with(reinterpret_cast<j_common_ptr>(cinfo), "Premature end of JPEG file");
    }
    const std::size_t piece = std::min(count, source->bytes_in_buffer);
    std::memcpy(out, source->next_input_byte, piece);
    source->next_input_byte += piece;
    source->bytes_in_buffer -= piece;
    out += piece;
    count -= piece;
  }
}

boolean read_app1(j_decompress_ptr cinfo) {
  auto* exif = static_cast<ExifSegment*>(cinfo->client_data);
  std::uint8_t field[2];
  read_input(cinfo, field, sizeof field);
  // A length below the field's own two bytes carries nothing, as libjpeg reads it.
  const std::size_t length = std::size_t{field[0]} << 8 | field[1];
  std::size_t left = length < 2 ? 0 : length - 2;
  constexpr std::size_t kPrefix = 6;
  if (!exif->found && left >= kPrefix) {
    read_input(cinfo, exif->data.data(), kPrefix);
    left -= kPrefix;
    if (std::memcmp(exif->data.data(), "Exif\0\0", kPrefix) == 0) {
      read_input(cinfo, exif->data.data() + kPrefix, left);
      exif->size = kPrefix + left;
      exif->found = true;
      return TRUE;
    }
  }
  if (left > 0) cinfo->src->skip_input_data(cinfo, static_cast<long>(left));
  return TRUE;
}

std::uint8_t mul255(unsigned a, unsigned b) {
  return static_cast<std::uint8_t>((a * b + 127) / 255);
}

class JpegDecoder final : public RasterDecoder {
 public:
  JpegDecoder(ImageReader reader, const std::atomic<bool>* cancel) : reader_(std::move(reader)) {
    std::memset(&cinfo_, 0, sizeof cinfo_);
    cinfo_.err = jpeg_std_error(&err_.pub);
    err_.pub.error_exit = on_error_exit;
    err_.pub.emit_message = on_emit_message;
    err_.pub.output_message = on_output_message;
    err_.message[0] = '\0';
    progress_.pub.progress_monitor = on_progress;
    progress_.cancel = cancel;
  }

  ~JpegDecoder() override {
    if (created_) jpeg_destroy_decompress(&cinfo_);
  }

  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Reads the markers up to the first scan. False with error_text() on failure.
  bool read_header() {
    if (setjmp(err_.jump)) return false;
    jpeg_create_decompress(&cinfo_);
    created_ = true;
    cinfo_.progress = &progress_.pub;
    cinfo_.mem->max_memory_to_use = static_cast<long>(kDecoderAllocationLimit);
    jpeg_stdio_src(&cinfo_, reader_.file.get());
    cinfo_.client_data = &exif_;
    jpeg_set_marker_processor(&cinfo_, JPEG_APP0 + 1, read_app1);
    jpeg_read_header(&cinfo_, TRUE);
    return true;
  }

  std::string error_text() const { return err_.message; }

  std::uint32_t width() const override { return cinfo_.image_width; }
  std::uint32_t height() const override { return cinfo_.image_height; }

  ColorType color_type() const override {
    return cinfo_.jpeg_color_space == JCS_GRAYSCALE ? ColorType::L8 : ColorType::Rgb8;
  }

  Result<int> orientation() override {
    if (exif_.found) {
      if (auto value = exif_orientation(exif_.payload())) return *value;
    }
    return fail("No EXIF orientation");
  }

  Result<DecodedFrame> decode() override { return decode_as(color_type()); }
  Result<DecodedFrame> decode_rgba8() override { return decode_as(ColorType::Rgba8); }

  // libjpeg leaves out the high frequencies of every block, which spares most of the inverse
  // transform and the colour conversion of a large photo.
  void shrink_to_at_least(std::uint32_t longer_side) override {
    const std::uint64_t longer = std::max(width(), height());
    scale_denom_ = 1;
    for (const unsigned denom : {8u, 4u, 2u}) {
      if (longer >= std::uint64_t{longer_side} * denom) {
        scale_denom_ = denom;
        break;
      }
    }
  }

 private:
  // `type` is color_type() or Rgba8, which libjpeg-turbo writes itself.
  Result<DecodedFrame> decode_as(ColorType type) {
    if (auto fits = check_frame_allocation(width(), height(), type); !fits) return fits.failure();
    const bool cmyk = cinfo_.jpeg_color_space == JCS_CMYK || cinfo_.jpeg_color_space == JCS_YCCK;
    const std::size_t channels = bytes_per_pixel(type);
    // A progressive file's scans are all read here, before the picture's memory is taken: one
    // refused or cancelled part of the way through never takes it.
    if (!start(channels, cmyk)) return fail(error_text());
    auto frame =
        allocate_frame(cinfo_.output_width, cinfo_.output_height, type, FrameFill::WrittenWhole);
    if (!frame) return frame.failure();
    std::vector<std::uint8_t> cmyk_row(cmyk ? std::size_t{width()} * 4 : 0);
    if (!read_rows(frame->data.data(), channels, cmyk ? cmyk_row.data() : nullptr)) {
      return fail(error_text());
    }
    return frame;
  }

  // Starts decompressing into rows of `channels` bytes a pixel (1 grey, 3 RGB, 4 RGBA), or of
  // CMYK to be converted.
  bool start(std::size_t channels, bool cmyk) {
    if (setjmp(err_.jump)) return false;
    if (cmyk) {
      cinfo_.out_color_space = JCS_CMYK;  // libjpeg turns YCCK into CMYK
    } else if (channels == 4) {
      cinfo_.out_color_space = JCS_EXT_RGBA;  // grey too: libjpeg-turbo spreads it
    } else {
      cinfo_.out_color_space = cinfo_.jpeg_color_space == JCS_GRAYSCALE ? JCS_GRAYSCALE : JCS_RGB;
    }
    cinfo_.scale_num = 1;
    cinfo_.scale_denom = scale_denom_;
    jpeg_start_decompress(&cinfo_);
    return true;
  }

  // Fills `out` with the rows; CMYK rows pass through `cmyk_row`.
  bool read_rows(std::uint8_t* out, std::size_t channels, std::uint8_t* cmyk_row) {
    if (setjmp(err_.jump)) return false;
    const bool rgba = channels == 4;
    const std::size_t out_stride = std::size_t{cinfo_.output_width} * channels;
    // Adobe's CMYK files store every ink inverted.
    const bool inverted = cinfo_.saw_Adobe_marker;
    while (cinfo_.output_scanline < cinfo_.output_height) {
      std::uint8_t* row = out + std::size_t{cinfo_.output_scanline} * out_stride;
      JSAMPROW target = cmyk_row ? cmyk_row : row;
      jpeg_read_scanlines(&cinfo_, &target, 1);
      if (!cmyk_row) continue;
      for (std::size_t x = 0; x < cinfo_.output_width; ++x) {
        const std::uint8_t* ink = cmyk_row + x * 4;
        const unsigned k = inverted ? ink[3] : 255u - ink[3];
        std::uint8_t* pixel = row + x * channels;
        for (int c = 0; c < 3; ++c) pixel[c] = mul255(inverted ? ink[c] : 255u - ink[c], k);
        if (rgba) pixel[3] = 255;
      }
    }
    jpeg_finish_decompress(&cinfo_);
    return true;
  }

  ImageReader reader_;
  jpeg_decompress_struct cinfo_;
  ErrorManager err_;
  Progress progress_;
  ExifSegment exif_;
  bool created_ = false;
  unsigned scale_denom_ = 1;
};

}  // namespace

DecoderResult open_jpeg_decoder(ImageReader reader, const std::atomic<bool>* cancel) {
  auto decoder = std::make_unique<JpegDecoder>(std::move(reader), cancel);
  if (!decoder->read_header()) return fail(decoder->error_text());
  return std::unique_ptr<RasterDecoder>(std::move(decoder));
}

}  // namespace kel
