#include "codec/heif_items.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "codec/messages.hpp"

namespace kel {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Big-endian fields read in order; any read past the end leaves the reader failed.
class Fields {
 public:
  explicit Fields(Bytes bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

  std::uint64_t number(std::size_t size) {
    if (!ok_ || size > 8 || left() < size) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < size; ++i) value = value << 8 | bytes_[at_ + i];
    at_ += size;
    return value;
  }
  std::uint32_t u8() { return static_cast<std::uint32_t>(number(1)); }
  std::uint32_t u16() { return static_cast<std::uint32_t>(number(2)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(number(4)); }
  std::string four_cc() {
    if (left() < 4) {
      ok_ = false;
      return {};
    }
    std::string code(reinterpret_cast<const char*>(bytes_.data() + at_), 4);
    at_ += 4;
    return code;
  }

 private:
  Bytes bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

struct Box {
  std::string type;
  Bytes body;  // after the header
};

struct FirstBox {
  Box box;
  std::size_t size = 0;  // header included
};

// The box at the start of `bytes`; nothing when its header is cut or it runs past the end.
std::optional<FirstBox> first_box(Bytes bytes) {
  Fields header(bytes);
  std::uint64_t size = header.u32();
  std::string type = header.four_cc();
  std::size_t header_size = 8;
  if (size == 1) {
    size = header.number(8);
    header_size = 16;
  } else if (size == 0) {
    size = bytes.size();
  }
  if (!header.ok() || size < header_size || size > bytes.size()) return std::nullopt;
  const auto length = static_cast<std::size_t>(size);
  return FirstBox{{std::move(type), bytes.subspan(header_size, length - header_size)}, length};
}

// The boxes directly inside `bytes`; nothing when one runs past the end.
std::optional<std::vector<Box>> boxes_in(Bytes bytes) {
  std::vector<Box> boxes;
  for (std::size_t at = 0; at < bytes.size();) {
    auto first = first_box(bytes.subspan(at));
    if (!first) return std::nullopt;
    boxes.push_back(std::move(first->box));
    at += first->size;
  }
  return boxes;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Longer data of a grid or overlay item (an overlay of some eight thousand inputs) is not read.
constexpr std::size_t kDerivedDataLimit = 64 * 1024;

struct FullBox {
  std::uint32_t version = 0;
  std::uint32_t flags = 0;
  Bytes body;  // after the version and the flags
};

std::optional<FullBox> full_box(const Box& box) {
  if (box.body.size() < 4) return std::nullopt;
  const std::uint32_t flags =
      std::uint32_t{box.body[1]} << 16 | std::uint32_t{box.body[2]} << 8 | box.body[3];
  return FullBox{box.body[0], flags, box.body.subspan(4)};
}

Failure unreadable() {
  return fail(std::string(msg::kUnrecognized));
}

// libheif reads its own way what this reader would read another.
Failure read_two_ways() {
  return fail(std::string(msg::kDamaged));
}

// The top-level 'meta' box. libheif reads the top-level boxes up to the first it cannot (a cut
// media data box) and keeps the last 'meta' box among them: a second one reads two ways.
Result<FullBox> top_level_meta(Bytes file) {
  std::optional<Box> meta;
  for (std::size_t at = 0; at < file.size();) {
    const auto first = first_box(file.subspan(at));
    if (!first) break;
    if (first->box.type == "meta") {
      if (meta) return read_two_ways();
      meta = first->box;
    }
    at += first->size;
  }
  const auto box = meta ? full_box(*meta) : std::nullopt;
  if (!box) return unreadable();
  return *box;
}

// libheif 1.15 reads every entry whatever the count says (and none for a count of 0), where a
// reader keeping to the count stops at it, and keeps the first entry of an item named twice: both
// read two ways.
Status read_item_types(const Box& iinf, HeifItems& items) {
  const auto box = full_box(iinf);
  const std::size_t count_size = box && box->version == 0 ? 2 : 4;
  if (!box || box->body.size() < count_size) return unreadable();
  Fields header(box->body);
  const std::uint64_t count = header.number(count_size);
  const auto entries = boxes_in(box->body.subspan(count_size));
  if (!entries) return unreadable();
  if (entries->size() > count) return read_two_ways();
  std::set<std::uint32_t> named;
  for (const Box& entry : *entries) {
    if (entry.type != "infe") continue;
    const auto infe = full_box(entry);
    if (!infe) return unreadable();
    Fields fields(infe->body);
    const std::uint32_t id = infe->version >= 3 ? fields.u32() : fields.u16();
    if (!fields.ok()) return unreadable();
    if (!named.insert(id).second) return read_two_ways();
    // Versions 0 and 1 name no item type.
    if (infe->version < 2) continue;
    fields.u16();  // protection index
    const std::string type = fields.four_cc();
    if (!fields.ok()) return unreadable();
    items[id].type = type;
  }
  return success();
}

// libheif reads the references one after the other, whatever each box declares as its size (and
// with a longer header for a 'uuid' box), and follows only the first 'dimg' box of an item: a box
// whose references do not fill it exactly, or a second 'dimg' box of an item, reads two ways.
Status read_references(const Box& iref, HeifItems& items) {
  const auto box = full_box(iref);
  if (!box) return unreadable();
  const auto references = boxes_in(box->body);
  if (!references) return unreadable();
  const std::size_t id_size = box->version == 0 ? 2 : 4;
  std::set<std::uint32_t> derived;
  for (const Box& reference : *references) {
    if (reference.type == "uuid") return read_two_ways();
    Fields fields(reference.body);
    const auto from = static_cast<std::uint32_t>(fields.number(id_size));
    const std::uint32_t count = fields.u16();
    std::vector<std::uint32_t> to;
    for (std::uint32_t i = 0; i < count && fields.ok(); ++i) {
      to.push_back(static_cast<std::uint32_t>(fields.number(id_size)));
    }
    if (!fields.ok() || fields.left() != 0) return read_two_ways();
    if (reference.type == "dimg") {
      if (!derived.insert(from).second) return read_two_ways();
      items[from].inputs = std::move(to);
    } else if (reference.type == "auxl") {
      auto& owners = items[from].auxiliary_of;
      owners.insert(owners.end(), to.begin(), to.end());
    }
  }
  return success();
}

// Items whose data is read here: grids and overlays for their layout, coded HEVC pictures for
// the sizes of their parameter sets.
bool data_is_read(const HeifItem& item) {
  return is_derived_heif_item(item) || item.type == "hvc1";
}

// The data of every item read here, from the file (construction method 0) or from the 'idat'
// box (method 1). Items whose data lies elsewhere stay unreadable. libheif takes the first
// location of an item located twice, and reads an item whose data the format places in another
// file from this one.
Status read_item_data(const Box& iloc, Bytes file, Bytes idat, HeifItems& items) {
  const auto box = full_box(iloc);
  if (!box) return unreadable();
  const std::uint32_t version = box->version;
  Fields fields(box->body);
  const std::uint32_t sizes = fields.u8();
  const std::uint32_t more_sizes = fields.u8();
  const std::size_t offset_size = sizes >> 4;
  const std::size_t length_size = sizes & 0xF;
  const std::size_t base_offset_size = more_sizes >> 4;
  const std::size_t index_size = version >= 1 ? (more_sizes & 0xF) : 0;
  // The format allows fields of 0, 4 or 8 bytes; libheif 1.15 reads other sizes as none.
  for (const std::size_t size : {offset_size, length_size, base_offset_size, index_size}) {
    if (size != 0 && size != 4 && size != 8) return read_two_ways();
  }
  const std::uint32_t count = version < 2 ? fields.u16() : fields.u32();
  std::set<std::uint32_t> located;
  for (std::uint32_t i = 0; i < count && fields.ok(); ++i) {
    const std::uint32_t id = version < 2 ? fields.u16() : fields.u32();
    if (fields.ok() && !located.insert(id).second) return read_two_ways();
    const std::uint32_t method = version >= 1 ? (fields.u16() & 0xF) : 0;
    const std::uint32_t reference = fields.u16();
    const std::uint64_t base = fields.number(base_offset_size);
    const std::uint32_t extents = fields.u16();
    std::vector<std::span<const std::uint8_t>> found;
    bool readable = reference == 0 && (method == 0 || method == 1);
    for (std::uint32_t e = 0; e < extents && fields.ok(); ++e) {
      fields.number(index_size);
      const std::uint64_t offset = base + fields.number(offset_size);
      const std::uint64_t length = fields.number(length_size);
      const Bytes source = method == 1 ? idat : file;
      // A length of 0 reaches to the end of the source.
      if (offset < base || offset > source.size() || length > source.size() - offset) {
        readable = false;
      }
      if (!readable) continue;
      const auto begin = static_cast<std::size_t>(offset);
      found.push_back(
          source.subspan(begin, length ? static_cast<std::size_t>(length) : source.size() - begin));
    }
    if (!fields.ok()) return unreadable();
    const auto item = items.find(id);
    if (item == items.end() || !data_is_read(item->second)) continue;
    // Data in another file by the format, in this one for libheif 1.15, which reads an item's
    // extents whatever file they name.
    if (reference != 0) return read_two_ways();
    if (readable) {
      item->second.extents = std::move(found);
    } else {
      item->second.extents.reset();
    }
  }
  if (!fields.ok()) return unreadable();
  return success();
}

// The size ('ispe') and the HEVC decoder configuration ('hvcC') of each item. libheif 1.15 reads
// the first 'ipco' box and the first entry of an item, keeps the last size of an item and takes
// its first configuration, where a reader keeping to the first of each takes another size: two
// sizes or configurations of an item, a second entry of an item, and a second association box
// (whose entries two readers need not both see) read two ways.
Status read_properties(const Box& iprp, HeifItems& items) {
  const auto inside = boxes_in(iprp.body);
  if (!inside) return unreadable();
  const Box* ipco = find(*inside, "ipco");
  if (!ipco) return unreadable();
  const auto properties = boxes_in(ipco->body);
  if (!properties) return unreadable();
  bool read_one = false;
  std::set<std::uint32_t> associated;
  for (const Box& box : *inside) {
    if (box.type != "ipma") continue;
    if (read_one) return read_two_ways();
    read_one = true;
    const auto ipma = full_box(box);
    if (!ipma) return unreadable();
    const bool wide = (ipma->flags & 1) != 0;
    Fields fields(ipma->body);
    const std::uint32_t count = fields.u32();
    // libheif stops at the end of the box as at the end of the count.
    for (std::uint32_t i = 0; i < count && fields.left() > 0; ++i) {
      const std::uint32_t id = ipma->version < 1 ? fields.u16() : fields.u32();
      const std::uint32_t associations = fields.u8();
      if (!fields.ok()) return unreadable();
      if (!associated.insert(id).second) return read_two_ways();
      const auto item = items.find(id);
      bool sized = false, configured = false;
      for (std::uint32_t a = 0; a < associations; ++a) {
        const std::uint32_t index = wide ? fields.u16() & 0x7FFF : fields.u8() & 0x7F;
        if (!fields.ok() || index > properties->size()) return unreadable();
        if (index == 0 || item == items.end()) continue;
        const Box& property = (*properties)[index - 1];
        if (property.type == "ispe") {
          if (std::exchange(sized, true)) return read_two_ways();
          const auto ispe = full_box(property);
          if (!ispe) return unreadable();
          Fields size(ispe->body);
          const std::uint32_t width = size.u32();
          const std::uint32_t height = size.u32();
          if (!size.ok()) return unreadable();
          item->second.recorded_size = HeifSize{width, height};
        } else if (property.type == "hvcC") {
          if (std::exchange(configured, true)) return read_two_ways();
          item->second.hvcc = property.body;
        }
      }
    }
    if (!fields.ok()) return unreadable();
  }
  return success();
}

}  // namespace

bool is_derived_heif_item(const HeifItem& item) {
  return item.type == "grid" || item.type == "iovl" || item.type == "iden";
}

Result<HeifItems> read_heif_items(Bytes file) {
  const auto meta = top_level_meta(file);
  if (!meta) return meta.failure();
  const auto inside = boxes_in(meta->body);
  if (!inside) return unreadable();

  HeifItems items;
  const Box* iinf = find(*inside, "iinf");
  if (!iinf) return unreadable();
  if (auto read = read_item_types(*iinf, items); !read) return read.failure();
  if (const Box* iref = find(*inside, "iref")) {
    if (auto read = read_references(*iref, items); !read) return read.failure();
  }
  if (const Box* iprp = find(*inside, "iprp")) {
    if (auto read = read_properties(*iprp, items); !read) return read.failure();
  }
  const Box* idat = find(*inside, "idat");
  if (const Box* iloc = find(*inside, "iloc")) {
    if (auto read = read_item_data(*iloc, file, idat ? idat->body : Bytes{}, items); !read) {
      return read.failure();
    }
  }
  return items;
}

std::optional<DerivedLayout> derived_layout(const HeifItem& item) {
  const bool grid = item.type == "grid";
  if (!item.extents || (!grid && item.type != "iovl")) return std::nullopt;
  std::vector<std::uint8_t> data;
  for (const auto& extent : *item.extents) {
    if (extent.size() > kDerivedDataLimit - data.size()) return std::nullopt;
    data.insert(data.end(), extent.begin(), extent.end());
  }
  Fields fields(data);
  if (fields.u8() != 0) return std::nullopt;  // version
  const std::size_t field_size = (fields.u8() & 1) != 0 ? 4 : 2;
  if (grid) {
    fields.u8();  // rows - 1
    fields.u8();  // columns - 1
  } else {
    for (int channel = 0; channel < 4; ++channel) fields.u16();  // canvas fill values
  }
  DerivedLayout layout;
  layout.output.width = static_cast<std::uint32_t>(fields.number(field_size));
  layout.output.height = static_cast<std::uint32_t>(fields.number(field_size));
  if (!fields.ok()) return std::nullopt;
  if (grid) return layout;
  // Two's complement offsets, a pair per input.
  const std::uint64_t sign_bit = std::uint64_t{1} << (8 * field_size - 1);
  const auto signed_field = [&] {
    const std::uint64_t value = fields.number(field_size);
    return static_cast<std::int64_t>(value ^ sign_bit) - static_cast<std::int64_t>(sign_bit);
  };
  for (std::size_t input = 0; input < item.inputs.size(); ++input) {
    const std::int64_t x = signed_field();
    const std::int64_t y = signed_field();
    if (!fields.ok()) return std::nullopt;
    layout.offsets.emplace_back(x, y);
  }
  return layout;
}

}  // namespace kel
