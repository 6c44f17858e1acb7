#pragma once
// The Orientation tag (0x0112) of IFD0 in a TIFF-structured EXIF block.
#include <cstdint>
#include <optional>
#include <span>

namespace kel {

// `block` is the TIFF structure ("II*\0" or "MM\0*" ...), optionally preceded by "Exif\0\0"
// as in a JPEG APP1 segment. Absent when there is no valid orientation 1..8.
std::optional<int> exif_orientation(std::span<const std::uint8_t> block);

}  // namespace kel
