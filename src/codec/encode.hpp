#pragma once
// Turning a decoded RGBA image into the bytes of an output file.
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

// 0 encodes as 1, anything above 100 as 100.
std::uint8_t clamp_quality(std::uint8_t quality);

// Lossy JPEG and AVIF keep full chroma (4:4:4) from this quality up, where the eye can tell
// halved colour detail, and halve it (4:2:0) below.
inline constexpr std::uint8_t kFullChromaQuality = 90;

// `format` is one of "png", "webp", "avif", "tiff", "jpeg" (exact, lower case); any other name
// gives JPEG. `lossless` applies to PNG, WebP, AVIF and TIFF. `threads` bounds the threads of
// the AVIF encoder. Failures are user-facing messages.
Result<std::vector<std::uint8_t>> encode_image(const RgbaBuffer& image, std::string_view format,
                                               std::uint8_t quality, bool lossless,
                                               unsigned threads = 1);
// The same bytes, taking the image: an encoder that holds its own form of the pixels may release
// them early (lossy WebP, JPEG and AVIF do), so the image may be left with no pixels; `released`
// is then called, on the encoding thread, as soon as they are gone.
Result<std::vector<std::uint8_t>> encode_image(RgbaBuffer&& image, std::string_view format,
                                               std::uint8_t quality, bool lossless,
                                               unsigned threads = 1,
                                               const PixelsReleased& released = {});

// Whether the format's encoder works on more than one thread when given them.
inline bool encoder_uses_threads(std::string_view format) {
  return format == "avif";
}

}  // namespace kel
