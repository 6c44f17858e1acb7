#pragma once
// Baseline of every lossy JPEG the program writes, and the white matte used before it.
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

// Progressive JPEG at `quality` 1..100; alpha is dropped without being looked at.
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBuffer& image, std::uint8_t quality);
// The same bytes, taking the image: its pixels are released once the transform has made the
// coefficients, before the scan search and the writing (the image is left with no pixels), then
// `released` is called.
Result<std::vector<std::uint8_t>> encode_jpeg(RgbaBuffer&& image, std::uint8_t quality,
                                              const PixelsReleased& released = {});

// Blends every pixel over white in place and makes it opaque.
void flatten_on_white(RgbaBuffer& image);

}  // namespace kel
