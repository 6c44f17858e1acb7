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
    if (offset > bytes_.size() || bytes_.size() - offset < 2) return std::nullopt;
    const std::uint8_t* p = bytes_.data() + offset;
    return static_cast<std::uint16_t>(big_endian_ ? (p[0] << 8) | p[1] : (p[1] << 8) | p[0]);
  }

  std::optional<std::uint32_t> u32(std::uint64_t offset) const {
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

std::optional<int> exif_orientation(std::span<const std::uint8_t> block) {
  static constexpr std::uint8_t kExifPrefix[] = {'E', 'x', 'i', 'f', 0, 0};
  if (block.size() >= sizeof kExifPrefix &&
      std::memcmp(block.data(), kExifPrefix, sizeof kExifPrefix) == 0) {
    block = block.subspan(sizeof kExifPrefix);
  }
  if (block.size() < 8) return std::nullopt;
  bool big_endian = false;
  if (block[0] == 'M' && block[1] == 'M') {
    big_endian = true;
  } else if (!(block[0] == 'I' && block[1] == 'I')) {
    return std::nullopt;
  }
  const TiffView tiff(block, big_endian);
  if (tiff.u16(2) != 42) return std::nullopt;
  const auto ifd = tiff.u32(4);
  if (!ifd) return std::nullopt;
  const auto count = tiff.u16(*ifd);
  if (!count) return std::nullopt;
  for (std::uint32_t i = 0; i < *count; ++i) {
    const std::uint64_t entry = std::uint64_t{*ifd} + 2 + std::uint64_t{i} * 12;
    const auto tag = tiff.u16(entry);
    if (!tag) return std::nullopt;  // the directory runs past the block
    if (*tag != kOrientationTag) continue;
    const auto type = tiff.u16(entry + 2);
    const auto values = tiff.u32(entry + 4);
    const auto value = tiff.u16(entry + 8);
    if (type != kTypeShort || !values || *values == 0 || !value) return std::nullopt;
    if (*value < 1 || *value > 8) return std::nullopt;
    return static_cast<int>(*value);
  }
  return std::nullopt;
}

}  // namespace kel
