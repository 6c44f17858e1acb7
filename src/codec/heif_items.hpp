#pragma once
// The item table of a HEIF container, read only as far as needed to know the size at which
// libheif builds a derived image (a grid or an overlay), and from how many inputs, and what its
// decoder is handed for each coded picture, before it builds them: item types, the derivation
// and auxiliary references, the items' sizes and HEVC decoder configurations, and the data of
// grid, overlay and HEVC items. libheif 1.15 exposes none of these.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace kel {

struct HeifSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct HeifItem {
  std::string type;                   // "hvc1", "grid", "iovl", "iden", ...; empty when unnamed
  std::vector<std::uint32_t> inputs;  // 'dimg' references, in order
  std::vector<std::uint32_t> auxiliary_of;  // 'auxl' references: the images it belongs to
  // Where the data of a coded HEVC picture, a grid or an overlay item lies, inside the file given
  // to read_heif_items (which must outlive it); absent when it lies elsewhere or beyond the file.
  std::optional<std::vector<std::span<const std::uint8_t>>> extents;
  // Its properties: the size it records ('ispe'), and the body of its HEVC decoder configuration
  // ('hvcC', inside the file; empty when it has none).
  std::optional<HeifSize> recorded_size;
  std::span<const std::uint8_t> hvcc;
};

using HeifItems = std::map<std::uint32_t, HeifItem>;

// Items by id, from the top-level 'meta' box. Boxes that do not parse give "无法识别图片格式";
// a table that libheif reads otherwise than a reader keeping to its counts and sizes (a second
// 'meta' box, an item named twice, entries past their count, references outside their box, an
// item located twice, a second property association box, an item associated twice or with two
// sizes or two decoder configurations) gives "图片已损坏或格式不完整", since a bound taken from
// one reading would not hold for the other.
Result<HeifItems> read_heif_items(std::span<const std::uint8_t> file);

bool is_derived_heif_item(const HeifItem& item);

// What the data of a grid ('grid') or overlay ('iovl') item declares: the size of the image
// built, and for an overlay where each input is placed (horizontally, vertically).
struct DerivedLayout {
  HeifSize output;
  std::vector<std::pair<std::int64_t, std::int64_t>> offsets;
};

// Nothing for any other item, or for data that is short, too long or of an unknown version.
std::optional<DerivedLayout> derived_layout(const HeifItem& item);

}  // namespace kel
