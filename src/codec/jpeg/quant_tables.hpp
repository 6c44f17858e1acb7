#pragma once
// Quantisation tables of the JPEG encoder, scaled by quality.
#include "codec/jpeg/block.hpp"

namespace kel::jpeg {

struct QuantTables {
  QuantTable luma;
  QuantTable chroma;
};

// The JPEG standard's example tables (Annex K) as libjpeg scales them for `quality` 1..100
// (jpeg_set_quality without forcing baseline): 50 keeps them, 100 makes every step 1, steps
// stay within 1..32767. Throws std::bad_alloc when libjpeg has no memory.
QuantTables quant_tables(int quality);

// The encoder's own tables for `quality` 1..100, scaled as libjpeg scales, steps 1..255 (8-bit
// tables, which every decoder takes). Luma: N. Robidoux's table (mozjpeg's default), flattened
// towards its DC step the more the higher the quality, so that fine texture keeps its steps
// where the caller asked for much. Chroma at 4:2:0: the same table a little flattened, since
// half-resolution chroma carries colour edges that SSIMULACRA2 and the eye see. Chroma at 4:4:4
// (`full_chroma`): Annex K's chroma table at 1.5 times the step, since full-resolution chroma
// detail is what the eye sees least. Throws std::bad_alloc when libjpeg has no memory.
QuantTables perceptual_tables(int quality, bool full_chroma);

// The DC step at 0.6 of its value (at least 1): smooth areas band less, for few bytes.
void refine_dc(QuantTable& table);

}  // namespace kel::jpeg
