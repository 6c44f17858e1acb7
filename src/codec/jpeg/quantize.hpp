#pragma once
// Turns the image into the quantised coefficients of the whole frame.
#include <array>

#include "codec/jpeg/block.hpp"
#include "codec/jpeg/color.hpp"
#include "codec/jpeg/quant_tables.hpp"

namespace kel::jpeg {

struct QuantizeOptions {
  bool trellis = true;    // else every coefficient is rounded
  bool deringing = true;  // overshoot in clipped white and black luma
};

// Fills every block of `blocks` (Y, Cb, Cr) from the converter's samples.
void quantize_frame(YccConverter& converter, const QuantTables& tables,
                    const QuantizeOptions& options, const std::array<BlockPlane, 3>& blocks);

}  // namespace kel::jpeg
