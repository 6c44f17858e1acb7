// The EXIF block itself: recognising its TIFF header and turning its orientation upright.
#include "codec/metadata.hpp"
#include "codec/metadata_internal.hpp"

namespace kel {
namespace {

enum class ByteOrder { Little, Big };

std::optional<ByteOrder> tiff_byte_order(meta::View b) {
  if (b.size() < 8) return std::nullopt;
  if (b[0] == 'I' && b[1] == 'I' && meta::read_le16(b, 2) == 42) return ByteOrder::Little;
  if (b[0] == 'M' && b[1] == 'M' && meta::read_be16(b, 2) == 42) return ByteOrder::Big;
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> exif_tiff_block(std::span<const std::uint8_t> bytes) {
  if (meta::has_text_at(bytes, 0, std::string_view("Exif\0\0", 6))) bytes = bytes.subspan(6);
  if (!tiff_byte_order(bytes)) return std::nullopt;
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

namespace meta {

void reset_exif_orientation(Bytes& block) {
  const View b(block);
  const auto order = tiff_byte_order(b);
  if (!order) return;
  const bool little = *order == ByteOrder::Little;
  auto u16 = [&](std::uint64_t at) {
    return little ? read_le16(b, static_cast<std::size_t>(at))
                  : read_be16(b, static_cast<std::size_t>(at));
  };
  auto u32 = [&](std::uint64_t at) {
    return little ? read_le32(b, static_cast<std::size_t>(at))
                  : read_be32(b, static_cast<std::size_t>(at));
  };
  const std::uint64_t size = b.size();
  const std::uint64_t ifd = u32(4);
  if (ifd + 2 > size) return;
  const std::uint64_t entries = u16(ifd);
  constexpr std::uint16_t kOrientation = 274;
  constexpr std::uint16_t kShort = 3;
  for (std::uint64_t i = 0; i < entries; ++i) {
    const std::uint64_t entry = ifd + 2 + 12 * i;
    if (entry + 12 > size) return;
    if (u16(entry) == kOrientation && u16(entry + 2) == kShort && u32(entry + 4) == 1) {
      const auto value = static_cast<std::size_t>(entry + 8);
      block[value] = little ? 1 : 0;
      block[value + 1] = little ? 0 : 1;
      return;
    }
  }
}

}  // namespace meta
}  // namespace kel
