#include "codec/encode_webp.hpp"

#include <webp/encode.h>
#include <webp/types.h>

#include <bit>
#include <optional>
#include <string>
#include <utility>

#include "codec/messages.hpp"

namespace kel {
namespace {

class Picture {
 public:
  Picture() { WebPPictureInit(&picture_); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
  ~Picture() { WebPPictureFree(&picture_); }
  WebPPicture* get() { return &picture_; }

 private:
  WebPPicture picture_;
};

class MemoryWriter {
 public:
  MemoryWriter() { WebPMemoryWriterInit(&writer_); }
  MemoryWriter(const MemoryWriter&) = delete;
  MemoryWriter& operator=(const MemoryWriter&) = delete;
  ~MemoryWriter() { WebPMemoryWriterClear(&writer_); }
  WebPMemoryWriter* get() { return &writer_; }
  std::vector<std::uint8_t> bytes() const { return {writer_.mem, writer_.mem + writer_.size}; }

 private:
  WebPMemoryWriter writer_;
};

std::string error_text(WebPEncodingError error) {
  switch (error) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "WebP encoder: out of memory";
    case VP8_ENC_ERROR_BAD_DIMENSION:
      return "WebP encoder: picture dimensions out of range";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "WebP encoder: partition overflow";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "WebP encoder: file too big";
    case VP8_ENC_ERROR_INVALID_CONFIGURATION:
      return "WebP encoder: configuration refused";
    default:
      return "WebP encoder: error " + std::to_string(static_cast<int>(error));
  }
}

Result<std::vector<std::uint8_t>> encode_with(const WebPConfig& config, const RgbaBuffer& image) {
  Picture picture;
  WebPPicture* pic = picture.get();
  pic->use_argb = 1;
  pic->width = static_cast<int>(image.width);
  pic->height = static_cast<int>(image.height);
  if (!WebPPictureImportRGBA(pic, image.pixels.data(), pic->width * 4)) {
    return fail(error_text(VP8_ENC_ERROR_OUT_OF_MEMORY));
  }
  if (!WebPValidateConfig(&config)) return fail(error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION));
  MemoryWriter writer;
  pic->writer = WebPMemoryWrite;
  pic->custom_ptr = writer.get();
  if (!WebPEncode(&config, pic)) return fail(error_text(pic->error_code));
  return writer.bytes();
}

// RGBA bytes to libwebp's ARGB words (B, G, R, A in memory on a little-endian machine) and back.
void swap_red_blue(RgbaBuffer& image) {
  std::uint8_t* p = image.pixels.data();
  const std::size_t count = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < count; ++i, p += 4) std::swap(p[0], p[2]);
}

// The picture reads the image's own buffer, turned to ARGB in place, instead of a copy of it.
void view_as_argb(WebPPicture* pic, RgbaBuffer& image) {
  swap_red_blue(image);
  pic->use_argb = 1;
  pic->width = static_cast<int>(image.width);
  pic->height = static_cast<int>(image.height);
  pic->argb = reinterpret_cast<std::uint32_t*>(image.pixels.data());
  pic->argb_stride = pic->width;
}

// Lossy encoding from the image's own buffer: the sharp YUV planes are made from it, then it is
// released, so the encoder runs beside the planes alone. Empty when the conversion fails (the
// pixels are then put back in RGBA order).
std::optional<Result<std::vector<std::uint8_t>>> encode_lossy_consuming(
    const WebPConfig& tuned, const WebPConfig* fallback, RgbaBuffer& image,
    const PixelsReleased& released) {
  Picture picture;
  WebPPicture* pic = picture.get();
  view_as_argb(pic, image);
  const bool converted = WebPPictureSharpARGBToYUVA(pic);
  pic->argb = nullptr;  // the planes are all the encoder reads from here on
  if (!converted) {
    swap_red_blue(image);
    return std::nullopt;
  }
  release_pixels(image, released);
  MemoryWriter writer;
  pic->writer = WebPMemoryWrite;
  pic->custom_ptr = writer.get();
  if (WebPValidateConfig(&tuned) && WebPEncode(&tuned, pic)) return writer.bytes();
  if (!fallback) return fail(error_text(pic->error_code));
  // The plain settings from the planes already made: the pixels are gone.
  MemoryWriter plain;
  pic->custom_ptr = plain.get();
  if (!WebPEncode(fallback, pic)) return fail(error_text(pic->error_code));
  return plain.bytes();
}

bool tuned_config(WebPConfig& config, std::uint8_t quality, bool lossless) {
  if (!WebPConfigInit(&config)) return false;
  config.lossless = lossless ? 1 : 0;
  config.quality = lossless ? 100.0f : static_cast<float>(quality);
  config.method = 5;
  config.use_sharp_yuv = lossless ? 0 : 1;
  return true;
}

bool fallback_config(WebPConfig& config, std::uint8_t quality, bool lossless) {
  if (!WebPConfigInit(&config)) return false;
  config.lossless = lossless ? 1 : 0;
  config.quality = lossless ? 75.0f : static_cast<float>(quality);
  config.alpha_compression = lossless ? 0 : 1;
  return true;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_webp(const RgbaBuffer& image, std::uint8_t quality,
                                              bool lossless) {
  // WebP cannot store a side above 16,383 pixels; that is the file's size problem, not the job's.
  if (image.width > WEBP_MAX_DIMENSION || image.height > WEBP_MAX_DIMENSION) {
    return fail(std::string(msg::kTooLarge));
  }
  WebPConfig config;
  if (tuned_config(config, quality, lossless)) {
    auto tuned = encode_with(config, image);
    if (tuned) return tuned;
  }
  if (!fallback_config(config, quality, lossless)) {
    return fail(humanize_error(error_text(VP8_ENC_ERROR_INVALID_CONFIGURATION)));
  }
  auto plain = encode_with(config, image);
  if (!plain) return fail(humanize_error(plain.error()));
  return plain;
}

Result<std::vector<std::uint8_t>> encode_webp(RgbaBuffer&& image, std::uint8_t quality,
                                              bool lossless, const PixelsReleased& released) {
  const bool argb_bytes_match = std::endian::native == std::endian::little;
  WebPConfig tuned;
  if (lossless || !argb_bytes_match || image.width > WEBP_MAX_DIMENSION ||
      image.height > WEBP_MAX_DIMENSION || image.pixels.size() < image.byte_size() ||
      !tuned_config(tuned, quality, lossless)) {
    return encode_webp(std::as_const(image), quality, lossless);
  }
  WebPConfig plain;
  const bool has_plain = fallback_config(plain, quality, lossless);
  auto encoded = encode_lossy_consuming(tuned, has_plain ? &plain : nullptr, image, released);
  if (!encoded) return encode_webp(std::as_const(image), quality, lossless);
  if (!*encoded) return fail(humanize_error(encoded->error()));
  return std::move(*encoded);
}

}  // namespace kel
