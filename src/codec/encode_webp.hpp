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

}  // namespace kel
