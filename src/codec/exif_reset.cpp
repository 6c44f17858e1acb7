// The EXIF block itself: recognising its TIFF header and turning its orientation upright.
#include "codec/exif_orientation.hpp"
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
  // Exactly the entry that decoding applied, so the picture is never turned twice.
  const auto entry = find_orientation_entry(block);
  if (!entry) return;
  block[entry->value_at] = entry->big_endian ? 0 : 1;
  block[entry->value_at + 1] = entry->big_endian ? 1 : 0;
}

}  // namespace meta
}  // namespace kel
