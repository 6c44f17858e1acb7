#pragma once
// Forward 8x8 DCT of the JPEG encoder, in floating point.
#include "codec/jpeg/block.hpp"

namespace kel::jpeg {

// Orthonormal DCT-II (the scale JPEG quantises) of level-shifted samples; both natural order.
void forward_dct(const float* samples, float* coefficients);

}  // namespace kel::jpeg
