#pragma once
// Quantisation tables of the JPEG encoder, scaled by quality.
#include "codec/jpeg_block.hpp"

namespace kel::jpeg {

struct QuantTables {
  QuantTable luma;
  QuantTable chroma;
};

// The JPEG standard's example tables (Annex K) scaled the libjpeg way for `quality` 1..100:
// 50 keeps them, 100 makes every step 1; steps stay within 1..32767.
QuantTables quant_tables(int quality);

}  // namespace kel::jpeg
