#pragma once
// The Orientation tag (0x0112) of IFD0 in a TIFF-structured EXIF block: one reading for
// decoding, which turns the pixels, and for the carried-over EXIF, which is set upright.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kel {

// The entry that counts: the first IFD0 entry tagged Orientation, wholly inside the block, of
// type SHORT with exactly one value, and that value 1..8.
struct OrientationEntry {
  std::size_t value_at = 0;  // offset of the value from the start of the TIFF header
  int value = 1;
  bool big_endian = false;
};

// `tiff` starts at the TIFF header ("II*\0" or "MM\0*").
std::optional<OrientationEntry> find_orientation_entry(std::span<const std::uint8_t> tiff);

// `block` is the TIFF structure, optionally preceded by "Exif\0\0" as in a JPEG APP1 segment.
// Absent when there is no valid orientation 1..8.
std::optional<int> exif_orientation(std::span<const std::uint8_t> block);

}  // namespace kel
