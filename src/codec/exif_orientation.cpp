/*
 * Finds the Orientation entry in the first IFD of a TIFF-structured EXIF block. TiffView reads 16-
 * and 32-bit values in the header's byte order, returning empty for reads that leave the block.
 * find_orientation_entry checks the header, walks IFD0's 12-byte entries and reports where the
 * value lies, and exif_orientation strips an optional "Exif\0\0" prefix and returns only the
 * value.
 */
#include "codec/exif_orientation.hpp"

#include <cstring>

namespace kel {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kTypeShort = 3;

class TiffView {
 public:
  TiffView(std::span<const std::uint8_t> bytes, bool big_endian)
      : bytes_(bytes), big_endian_(big_endian) {}

  std::optional<std::uint16_t> u16(std::uint64_t offset) const {
    // Written as a subtraction so that an offset near the top of the range cannot wrap around.
    if (offset > bytes_.size() || bytes_.size() - offset < 2) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + offset;
    return static_cast<std::uint16_t>(big_endian_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }

  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
    // In little-endian order the high half sits at offset + 2; either half out of range makes the
    // whole read empty.
    auto hi = u16(offset + (big_endian_ ? 0 : 2));
    auto lo = u16(offset + (big_endian_ ? 2 : 0));
    if (!hi || !lo) return std::nullopt;
    return (std::uint32_t{*hi} << 16) | *lo;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  bool big_endian_;
};

}  // namespace

std::optional<OrientationEntry> find_orientation_entry(std::span<const std::uint8_t> tiff) {
  if (tiff.size() < 8) return std::nullopt;
  bool big_endian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else if (!(tiff[0] == 'I' && tiff[1] == 'I')) {
    return std::nullopt;
  }
  const TiffView view(tiff, big_endian);
  // An empty read compares unequal to 42, so a truncated header is rejected here too.
  if (view.u16(2) != 42) return std::nullopt;
  const auto ifd = view.u32(4);
  if (!ifd) return std::nullopt;
  const auto count = view.u16(*ifd);
  if (!count) return std::nullopt;
  constexpr std::uint64_t kEntrySize = 12;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = std::uint64_t{*ifd} + 2 + std::uint64_t{i} * kEntrySize;
    // An entry running past the block ends the search with no result, even if an Orientation entry
    // would follow.
    if (entry > tiff.size() || tiff.size() - entry < kEntrySize) return std::nullopt;
    if (view.u16(entry) != kOrientationTag) continue;
    // The first Orientation entry decides, usable or not.
    const auto value = view.u16(entry + 8);
    // Only a SHORT with a count of exactly 1 qualifies; its value sits in the first two bytes of
    // the value field at entry + 8.
    if (view.u16(entry + 2) != kTypeShort || view.u32(entry + 4) != 1u || !value) {
      return std::nullopt;
    }
    if (*value < 1 || *value > 8) return std::nullopt;
    // value_at lets a caller rewrite the value in place in the same byte order.
    return OrientationEntry{static_cast<std::size_t>(entry + 8), *value, big_endian};
  }
  return std::nullopt;
}

std::optional<int> exif_orientation(std::span<const std::uint8_t> block) {
  static constexpr std::uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= sizeof kExifPrefix &&
      std::memcmp(block.data(), kExifPrefix, sizeof kExifPrefix) == 0) {
    block = block.subspan(sizeof kExifPrefix);
  }
  const auto entry = find_orientation_entry(block);
  if (!entry) return std::nullopt;
  return entry->value;
}

}  // namespace kel
