#pragma once
// Encoders reached only through encode_image, and their pieces that tests look at.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

Result<std::vector<std::uint8_t>> encode_png(const RgbaBuffer& image, std::uint8_t quality,
                                             bool lossless);
// `threads`: at most this many encoder threads (at least 1).
Result<std::vector<std::uint8_t>> encode_avif(const RgbaBuffer& image, std::uint8_t quality,
                                              bool lossless, unsigned threads = 1);
// The same bytes, taking the image: its pixels are released once the encoder has its own planes,
// then `released` is called.
Result<std::vector<std::uint8_t>> encode_avif(RgbaBuffer&& image, std::uint8_t quality,
                                              bool lossless, unsigned threads = 1,
                                              const PixelsReleased& released = {});
Result<std::vector<std::uint8_t>> encode_tiff(const RgbaBuffer& image, std::uint8_t quality,
                                              bool lossless);

// Most colours a palette PNG may use at `quality`.
unsigned palette_size_for_quality(std::uint8_t quality);

std::string humanize_png_error(std::string_view text);

// Size of the JPEG destination's staging buffer: width x height / 8 rounded up to 4 KiB steps,
// kept within 4 KiB..64 KiB.
std::size_t jpeg_staging_size(std::uint32_t width, std::uint32_t height);

struct AvifSettings {
  int speed;
  int quantizer;     // libavif scale: 0 best .. 63 worst, colour and alpha alike
  bool full_chroma;  // 4:4:4; otherwise 4:2:0
};
AvifSettings avif_settings(std::uint8_t quality, bool lossless);

// Chroma subsampling of a JPEG stream's first frame, as TIFF's YCbCrSubSampling states it.
struct ChromaSubsampling {
  std::uint16_t horizontal;
  std::uint16_t vertical;
};
ChromaSubsampling jpeg_chroma_subsampling(std::span<const std::uint8_t> jpeg);

// Wraps a whole JPEG file in a one-strip YCbCr TIFF.
std::vector<std::uint8_t> wrap_jpeg_in_tiff(std::span<const std::uint8_t> jpeg, std::uint32_t width,
                                            std::uint32_t height);

}  // namespace kel
