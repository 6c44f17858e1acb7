#pragma once
// Turning one input file into RGBA pixels: SVG, HEIF, or the raster decoders.
#include <optional>
#include <string>
#include <string_view>

#include "codec/format.hpp"
#include "codec/image.hpp"
#include "codec/result.hpp"

namespace kel {

Result<DecodedImage> decode_image(const std::string& path);

// The name a raster reader's format reports ("png" ... "avif"); empty for any other.
std::string_view library_format_name(std::optional<LibraryFormat> format);

}  // namespace kel
