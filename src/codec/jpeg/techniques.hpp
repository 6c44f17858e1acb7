#pragma once
// The size techniques of the JPEG encoder, each of which can be switched off to measure it.
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

struct JpegTechniques {
  bool trellis = true;       // rate-distortion choice of each block's coefficients, else rounding
  bool scan_search = true;   // cheapest progressive scan script, else libjpeg's simple progression
  bool deringing = true;     // overshoot in clipped white and black areas
  bool luma_table = true;    // flattened Robidoux luma table, else Annex K's
  bool chroma_table = true;  // chroma table by sampling, else Annex K's
  bool fine_dc = true;       // DC steps at 0.6 of the table's
};

// encode_jpeg with a chosen set of techniques; encode_jpeg uses them all.
Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBuffer& image, std::uint8_t quality,
                                              const JpegTechniques& techniques);

}  // namespace kel
