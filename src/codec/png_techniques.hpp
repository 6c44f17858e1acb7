#pragma once
// The size techniques of the PNG encoder, each of which can be switched off to measure it.
#include <cstdint>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

// Ways to store the image data, tried against each other (with both filter choices off the data
// goes unfiltered).
struct PngTechniques {
  bool unfiltered = true;       // no filter on any row
  bool trial = true;            // each row's filter by the deflated size of the row
  bool lightness_order = true;  // palette entries by lightness, besides the quantiser's order
  bool near_optimal = true;     // libdeflate's level 12, else its level 9 (lazy, as zlib's)
};

// encode_png with a chosen set of techniques; encode_png uses them all.
Result<std::vector<std::uint8_t>> encode_png(const RgbaBuffer& image, std::uint8_t quality,
                                             bool lossless, const PngTechniques& techniques);

}  // namespace kel
