#pragma once
// Lanczos3 resampling of RGBA images, shared by previews and job resizing.
#include <cstdint>

#include "codec/image.hpp"

namespace kel {

// Separable Lanczos filter of radius 3, widened by the reduction ratio when shrinking, on
// 32-bit floats with straight alpha (each channel filtered alone). The same size gives a copy;
// an empty source gives a zero-filled image of the new size.
RgbaBuffer resize_lanczos3(const RgbaBuffer& image, std::uint32_t new_width,
                           std::uint32_t new_height);

}  // namespace kel
