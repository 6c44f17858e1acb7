#pragma once
// Quantisation tables of the JPEG encoder, scaled by quality.
#include "codec/jpeg_block.hpp"

namespace kel::jpeg {

struct QuantTables {
  QuantTable luma;
  QuantTable chroma;
};

// The JPEG standard's example tables (Annex K) as libjpeg scales them for `quality` 1..100
// (jpeg_set_quality without forcing baseline): 50 keeps them, 100 makes every step 1, steps
// stay within 1..32767. Throws std::bad_alloc when libjpeg has no memory.
QuantTables quant_tables(int quality);

}  // namespace kel::jpeg
