#pragma once
// Deringing of clipped areas: luma samples at pure white or pure black may go past the range,
// since every decoder clamps them back, and values that continue the slopes of their
// neighbours make the block smoother, cheaper, and ring less where it shows.
#include "codec/jpeg/block.hpp"

namespace kel::jpeg {

// `samples`: one luma block, level-shifted (-128..127), natural order. Samples at 127 may rise
// and samples at -128 may fall by up to `max_overshoot`, to where the block's curvature is
// least; other samples stay. Blocks with no clipped sample, or nothing else, are left alone.
void dering_clipped(float* samples, float max_overshoot);

}  // namespace kel::jpeg
