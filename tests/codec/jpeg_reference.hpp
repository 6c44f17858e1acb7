#pragma once
// What the JPEG encoder's tests and benchmarks compare with: libjpeg-turbo's own encode and a
// luma SSIM.
#include <cstdint>
#include <vector>

#include "codec/image.hpp"

namespace kel::test {

// libjpeg-turbo's progressive encode with optimised Huffman tables at `quality`, its default
// (Annex K) tables and the encoder's chroma rule: 4:2:0 below quality 90, 4:4:4 from 90. Empty on
// failure.
std::vector<std::uint8_t> plain_libjpeg(const RgbaBuffer& image, int quality);

// Mean SSIM of luma (BT.601) over 8 x 8 windows every 4 pixels; images of equal size.
double ssim_y(const RgbaBuffer& expected, const std::vector<std::uint8_t>& actual_rgba);

// Dark strokes and a soft shadow on pure white: the clipped areas deringing is for.
RgbaBuffer strokes_on_white(std::uint32_t width, std::uint32_t height);

}  // namespace kel::test
