#pragma once
// Small, fixed pieces of metadata and encoded images that the metadata targets splice with the
// fuzzed side. The seed generator uses the same pieces.
#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/image.hpp"

namespace kel::fuzz {

// A TIFF-structured EXIF block: IFD0 with a Make tag and the Orientation tag.
std::vector<std::uint8_t> sample_exif(int orientation, bool big_endian);

// A minimal ICC profile header for the given colour space ("RGB ", "CMYK", "GRAY").
std::vector<std::uint8_t> sample_icc(std::string_view colour_space, std::size_t size = 132);

// An 8 x 8 image with four flat quadrants; `alpha` makes the right half half-transparent.
RgbaBuffer sample_image(bool alpha);

// What the project's encoders make of sample_image, by kind.
enum class SampleOutput { Jpeg, Png, WebpLossy, WebpLossless, WebpLossyAlpha, Avif, Tiff };
inline constexpr int kSampleOutputCount = 7;
const std::vector<std::uint8_t>& sample_output(SampleOutput kind);

}  // namespace kel::fuzz
