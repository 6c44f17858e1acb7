#pragma once
// WebP output, also used for previews.
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

// Lossy at `quality` (1..100) or lossless. The only failures are an image too large for WebP
// (a side over 16,383 pixels) and an encoder that refuses even its plain settings.
Result<std::vector<std::uint8_t>> encode_webp(const RgbaBuffer& image, std::uint8_t quality,
                                              bool lossless);
// The same bytes, taking the image's pixels: lossy encoding reads them in place and releases
// them as soon as its own planes are made (the image is left with no pixels), then calls
// `released`. Lossless encoding leaves them as they were.
Result<std::vector<std::uint8_t>> encode_webp(RgbaBuffer&& image, std::uint8_t quality,
                                              bool lossless, const PixelsReleased& released = {});

}  // namespace kel
