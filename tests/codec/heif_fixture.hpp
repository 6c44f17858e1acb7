#pragma once
// HEIF files made with libheif's own encoders (x265 for HEVC, aom for AV1).
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel::test::heif_fixture {

struct Rgba {
  std::uint8_t r, g, b, a;
};

struct Spec {
  int width = 64;
  int height = 48;
  heif_compression_format compression = heif_compression_HEVC;
  bool alpha = false;
  heif_orientation orientation = heif_orientation_normal;
  // Encoder parameters by name ("chroma": "444", ...).
  std::vector<std::pair<std::string, std::string>> parameters{};
  std::function<Rgba(int x, int y)> pixel = [](int, int) { return Rgba{128, 128, 128, 255}; };
};

inline bool have_encoder(heif_compression_format format) {
  heif_init(nullptr);
  return heif_have_encoder_for_format(format) != 0;
}

inline heif_error write_to_vector(heif_context*, const void* data, std::size_t size, void* out) {
  auto* bytes = static_cast<std::vector<std::uint8_t>*>(out);
  const auto* p = static_cast<const std::uint8_t*>(data);
  bytes->insert(bytes->end(), p, p + size);
  return heif_error{heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

inline void check(heif_error error, const char* what) {
  if (error.code != heif_error_Ok)
    throw std::runtime_error(std::string(what) + ": " + error.message);
}

inline std::vector<std::uint8_t> make(const Spec& spec) {
  heif_init(nullptr);
  heif_context* ctx = heif_context_alloc();
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  heif_encoding_options* options = heif_encoding_options_alloc();
  std::vector<std::uint8_t> out;
  try {
    check(heif_context_get_encoder_for_format(ctx, spec.compression, &encoder), "encoder");
    check(heif_encoder_set_lossy_quality(encoder, 95), "quality");
    for (const auto& [name, value] : spec.parameters) {
      check(heif_encoder_set_parameter_string(encoder, name.c_str(), value.c_str()), "parameter");
    }
    const heif_chroma chroma =
        spec.alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB;
    check(heif_image_create(spec.width, spec.height, heif_colorspace_RGB, chroma, &image), "image");
    check(heif_image_add_plane(image, heif_channel_interleaved, spec.width, spec.height, 8),
          "plane");
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = spec.alpha ? 4 : 3;
    for (int y = 0; y < spec.height; ++y) {
      for (int x = 0; x < spec.width; ++x) {
        const Rgba c = spec.pixel(x, y);
        std::uint8_t* px = plane + y * stride + x * channels;
        px[0] = c.r;
        px[1] = c.g;
        px[2] = c.b;
        if (spec.alpha) px[3] = c.a;
      }
    }
    options->image_orientation = spec.orientation;
    check(heif_context_encode_image(ctx, image, encoder, options, &handle), "encode");
    heif_writer writer{1, write_to_vector};
    check(heif_context_write(ctx, &writer, &out), "write");
  } catch (...) {
    heif_encoding_options_free(options);
    if (handle) heif_image_handle_release(handle);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(ctx);
    throw;
  }
  heif_encoding_options_free(options);
  heif_image_handle_release(handle);
  heif_image_release(image);
  heif_encoder_release(encoder);
  heif_context_free(ctx);
  return out;
}

// Offset of the first occurrence of a four-character box type, or npos.
inline std::size_t find_box(const std::vector<std::uint8_t>& bytes, std::string_view type) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::size_t at = all.find(type);
  return at == std::string_view::npos ? at : at - 4;
}

inline void put_u32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
  bytes[at] = static_cast<std::uint8_t>(value >> 24);
  bytes[at + 1] = static_cast<std::uint8_t>(value >> 16);
  bytes[at + 2] = static_cast<std::uint8_t>(value >> 8);
  bytes[at + 3] = static_cast<std::uint8_t>(value);
}

inline std::uint32_t get_u32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

// Rewrites every 'ispe' property that records `from_width` x `from_height` (libheif may also
// write one for a padded tile, which is left alone). Returns how many were changed.
inline int replace_ispe(std::vector<std::uint8_t>& bytes, std::uint32_t from_width,
                        std::uint32_t from_height, std::uint32_t width, std::uint32_t height) {
  const std::string_view all(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  int changed = 0;
  for (std::size_t at = all.find("ispe"); at != std::string_view::npos;
       at = all.find("ispe", at + 4)) {
    const std::size_t w = at + 8;  // after the type and the version/flags word
    if (w + 8 > bytes.size()) break;
    if (get_u32(bytes, w) == from_width && get_u32(bytes, w + 4) == from_height) {
      put_u32(bytes, w, width);
      put_u32(bytes, w + 4, height);
      ++changed;
    }
  }
  return changed;
}

// A file of libheif's whose grid item (libheif wraps HEVC images smaller than a tile in one)
// declares another output size than the image's ispe property.
inline std::vector<std::uint8_t> with_grid_size(std::vector<std::uint8_t> heic, std::uint32_t width,
                                                std::uint32_t height) {
  const std::string_view all(reinterpret_cast<const char*>(heic.data()), heic.size());
  const std::size_t type = all.find("idat");
  // box size 16: version, flags (16-bit sizes), rows - 1, columns - 1, width, height
  if (type == std::string_view::npos || type < 4 || heic.at(type - 1) != 16 ||
      heic.at(type + 5) != 0) {
    throw std::runtime_error("no grid data in the HEIC file");
  }
  for (std::size_t i = 0; i < 2; ++i) {
    heic.at(type + 8 + i) = static_cast<std::uint8_t>(width >> (8 - 8 * i));
    heic.at(type + 10 + i) = static_cast<std::uint8_t>(height >> (8 - 8 * i));
  }
  return heic;
}

// --- Files assembled box by box, for the layouts libheif's writer never makes (overlays,
// nested derivations, derived images that disagree with their headers).

using Bytes = std::vector<std::uint8_t>;

inline void put_be(Bytes& out, std::uint64_t value, int size) {
  std::uint8_t bytes[8];
  for (int i = 0; i < size; ++i)
    bytes[i] = static_cast<std::uint8_t>(value >> (8 * (size - 1 - i)));
  out.insert(out.end(), bytes, bytes + size);
}

inline Bytes box(std::string_view type, const Bytes& body) {
  if (type.size() != 4) throw std::invalid_argument("a box type has four letters");
  Bytes out(8 + body.size());
  const std::uint64_t size = out.size();
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
  std::copy(type.begin(), type.end(), out.begin() + 4);
  std::copy(body.begin(), body.end(), out.begin() + 8);
  return out;
}

inline Bytes full_box(std::string_view type, std::uint8_t version, const Bytes& body) {
  Bytes inner = {version, 0, 0, 0};
  inner.insert(inner.end(), body.begin(), body.end());
  return box(type, inner);
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A coded HEVC picture: its decoder configuration box ('hvcC', whole) and its data, taken out
// of a file libheif wrote for a 64 x 64 picture.
struct CodedTile {
  Bytes hvcc;
  Bytes data;
};

// The coded picture of a file libheif wrote for `spec`.
inline CodedTile coded_picture(const Spec& spec) {
  const Bytes file = make(spec);
  const std::size_t hvcc = find_box(file, "hvcC");
  const std::size_t mdat = find_box(file, "mdat");
  if (hvcc == std::string_view::npos || mdat == std::string_view::npos) {
    throw std::runtime_error("no hvcC or mdat box in libheif's file");
  }
  const std::size_t hvcc_size = get_u32(file, hvcc);
  const std::size_t mdat_size = get_u32(file, mdat);
  return {Bytes(file.begin() + static_cast<std::ptrdiff_t>(hvcc),
                file.begin() + static_cast<std::ptrdiff_t>(hvcc + hvcc_size)),
          Bytes(file.begin() + static_cast<std::ptrdiff_t>(mdat + 8),
                file.begin() + static_cast<std::ptrdiff_t>(mdat + mdat_size))};
}

inline CodedTile coded_tile(Rgba colour = {90, 140, 200, 255}) {
  Spec spec;
  spec.width = 64;
  spec.height = 64;
  spec.pixel = [colour](int, int) { return colour; };
  return coded_picture(spec);
}

// The configuration of an 'hvcC' box (22 bytes after its header), then its NAL arrays.
inline constexpr std::size_t kHvccArraysAt = 8 + 22;

inline bool is_parameter_set(const Bytes& unit) {
  return unit.size() >= 2 && ((unit[0] >> 1) & 0x3F) == 33;
}

// The NAL units of an 'hvcC' box's arrays, in order.
inline std::vector<Bytes> configured_units(const Bytes& hvcc) {
  std::vector<Bytes> units;
  std::size_t at = kHvccArraysAt;
  const std::uint8_t arrays = hvcc.at(at++);
  for (std::uint8_t array = 0; array < arrays; ++array) {
    const std::size_t count = std::size_t{hvcc.at(at + 1)} << 8 | hvcc.at(at + 2);
    at += 3;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t length = std::size_t{hvcc.at(at)} << 8 | hvcc.at(at + 1);
      if (at + 2 + length > hvcc.size()) throw std::runtime_error("an hvcC unit past its box");
      units.emplace_back(hvcc.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         hvcc.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
      at += 2 + length;
    }
  }
  return units;
}

// An 'hvcC' box with the configuration of `hvcc` and `units`, an array each.
inline Bytes hvcc_with_units(const Bytes& hvcc, const std::vector<Bytes>& units) {
  Bytes body(hvcc.begin() + 8, hvcc.begin() + kHvccArraysAt);
  body.push_back(static_cast<std::uint8_t>(units.size()));
  for (const Bytes& unit : units) {
    body.push_back(unit.empty() ? 0 : static_cast<std::uint8_t>((unit[0] >> 1) & 0x3F));
    put_be(body, 1, 2);
    put_be(body, unit.size(), 2);
    body.insert(body.end(), unit.begin(), unit.end());
  }
  return box("hvcC", body);
}

// NAL units behind 4-byte lengths, as an item's data carries them.
inline Bytes length_prefixed(const std::vector<Bytes>& units) {
  Bytes out;
  for (const Bytes& unit : units) {
    put_be(out, unit.size(), 4);
    out.insert(out.end(), unit.begin(), unit.end());
  }
  return out;
}

// `picture` with its parameter sets carried in its data, behind the configuration of `other`.
inline CodedTile parameter_sets_in_band(const CodedTile& picture, const CodedTile& other) {
  Bytes data = length_prefixed(configured_units(picture.hvcc));
  data.insert(data.end(), picture.data.begin(), picture.data.end());
  return {other.hvcc, data};
}

// One item of an assembled file. Derived items ("grid", "iovl", "iden") carry `data` and take
// `inputs`; every other item ("hvc1", or a type libheif does not know) carries the coded tile.
struct Item {
  std::uint32_t id = 1;
  std::string type = "hvc1";
  std::uint32_t ispe_width = 64;
  std::uint32_t ispe_height = 64;
  std::vector<std::uint32_t> inputs;
  Bytes data;
  std::optional<std::uint32_t> alpha_of;      // an alpha plane of that item
  std::optional<std::uint32_t> thumbnail_of;  // a thumbnail of that item
  // A clean aperture ('clap') keeping this width x height of the centre of the image.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> crop;
};

// Item tables that two readers can take differently: one that keeps to the boxes' counts and
// sizes, and libheif, which keeps the first entry of an item and reads references one after
// the other whatever their boxes declare.
struct Quirks {
  // Entries of the item information box after the items' own, each an id and a type.
  std::vector<std::pair<std::uint32_t, std::string>> more_entries;
  // How many of the last entries lie past the box's entry count.
  std::uint32_t uncounted = 0;
  // The derivation references ride in the slack of a content reference box (from the first
  // item to the primary one) declared long enough to hold them.
  bool inputs_in_slack = false;
  // Each item's derivation references given again in a second box.
  bool inputs_twice = false;
  // A record of the primary item, located in the item data box ahead of its own.
  std::optional<Bytes> earlier_record;
  // Each item's size associated twice; each item's associations given again in a second entry;
  // an empty second property association box.
  bool sizes_twice = false;
  bool associated_twice = false;
  bool second_association_box = false;
};

inline Item coded_item(std::uint32_t id) {
  Item item;
  item.id = id;
  return item;
}

inline Item derived_item(std::uint32_t id, std::string type, std::vector<std::uint32_t> inputs,
                         Bytes data, std::uint32_t ispe_width = 64,
                         std::uint32_t ispe_height = 64) {
  Item item;
  item.id = id;
  item.type = std::move(type);
  item.inputs = std::move(inputs);
  item.data = std::move(data);
  item.ispe_width = ispe_width;
  item.ispe_height = ispe_height;
  return item;
}

// Data of a grid item ('grid'): rows x columns tiles filling width x height.
inline Bytes grid_data(int rows, int columns, std::uint32_t width, std::uint32_t height,
                       bool wide = false) {
  Bytes out = {0, static_cast<std::uint8_t>(wide ? 1 : 0), static_cast<std::uint8_t>(rows - 1),
               static_cast<std::uint8_t>(columns - 1)};
  put_be(out, width, wide ? 4 : 2);
  put_be(out, height, wide ? 4 : 2);
  return out;
}

// Data of an overlay item ('iovl'): a grey canvas of width x height, the inputs at `offsets`.
inline Bytes overlay_data(std::uint32_t width, std::uint32_t height,
                          const std::vector<std::pair<std::int32_t, std::int32_t>>& offsets,
                          bool wide = false) {
  Bytes out = {0, static_cast<std::uint8_t>(wide ? 1 : 0)};
  for (int channel = 0; channel < 4; ++channel) put_be(out, 0x8000, 2);
  put_be(out, width, wide ? 4 : 2);
  put_be(out, height, wide ? 4 : 2);
  for (const auto& [x, y] : offsets) {
    put_be(out, static_cast<std::uint32_t>(x), wide ? 4 : 2);
    put_be(out, static_cast<std::uint32_t>(y), wide ? 4 : 2);
  }
  return out;
}

// A HEIC file of `items` with `primary` as its primary image, optionally an EXIF block
// describing it, and `quirks` in its item tables.
inline Bytes assemble(const std::vector<Item>& items, std::uint32_t primary, const Bytes& exif = {},
                      const CodedTile& tile = coded_tile(), const Quirks& quirks = {}) {
  const Bytes ftyp = box(
      "ftyp", joined({{'h', 'e', 'i', 'c', 0, 0, 0, 0}, {'m', 'i', 'f', '1', 'h', 'e', 'i', 'c'}}));
  // The media data comes first, so every offset into it is known before the meta box.
  Bytes exif_payload = {0, 0, 0, 0};  // no offset to the TIFF header
  exif_payload.insert(exif_payload.end(), exif.begin(), exif.end());
  const Bytes mdat = box("mdat", joined({tile.data, exif.empty() ? Bytes{} : exif_payload}));
  const std::uint64_t tile_at = ftyp.size() + 8;
  const std::uint64_t exif_at = tile_at + tile.data.size();
  const std::uint32_t exif_id = 0xFFFF;

  Bytes infe_list, locations, idat, references, inputs, properties, associations;
  bool in_idat = false;
  std::uint32_t item_count = 0, location_count = 0, association_count = 0;
  int property_count = 0;
  auto add_property = [&](const Bytes& property) {
    properties.insert(properties.end(), property.begin(), property.end());
    return ++property_count;
  };
  const int hvcc = add_property(tile.hvcc);
  const int alpha = add_property(full_box("auxC", 0, [] {
    const std::string urn = "urn:mpeg:hevc:2015:auxid:1";
    Bytes b(urn.begin(), urn.end());
    b.push_back(0);
    return b;
  }()));
  auto add_location = [&](std::uint32_t id, bool in_idat, std::uint64_t offset,
                          std::uint64_t length) {
    put_be(locations, id, 2);
    put_be(locations, in_idat ? 1 : 0, 2);  // construction method
    put_be(locations, 0, 2);                // this file
    put_be(locations, 1, 2);                // one extent
    put_be(locations, offset, 4);
    put_be(locations, length, 4);
    ++location_count;
  };
  auto reference_box = [](std::string_view type, std::uint32_t from,
                          const std::vector<std::uint32_t>& to) {
    Bytes body;
    put_be(body, from, 2);
    put_be(body, to.size(), 2);
    for (std::uint32_t id : to) put_be(body, id, 2);
    return box(type, body);
  };
  auto add_reference = [&](std::string_view type, std::uint32_t from,
                           const std::vector<std::uint32_t>& to) {
    const Bytes reference = reference_box(type, from, to);
    Bytes& list = type == "dimg" ? inputs : references;
    list.insert(list.end(), reference.begin(), reference.end());
  };
  auto add_info = [&](std::uint32_t id, std::string_view type) {
    Bytes body;
    put_be(body, id, 2);
    put_be(body, 0, 2);
    body.insert(body.end(), type.begin(), type.end());
    body.push_back(0);  // no name
    const Bytes infe = full_box("infe", 2, body);
    infe_list.insert(infe_list.end(), infe.begin(), infe.end());
    ++item_count;
  };

  if (quirks.earlier_record) {
    add_location(primary, true, 0, quirks.earlier_record->size());
    in_idat = true;
    idat = *quirks.earlier_record;
  }
  for (const Item& item : items) {
    add_info(item.id, item.type);
    Bytes ispe;
    put_be(ispe, item.ispe_width, 4);
    put_be(ispe, item.ispe_height, 4);
    std::vector<int> associated = {add_property(full_box("ispe", 0, ispe))};
    if (quirks.sizes_twice) associated.push_back(associated.front());
    if (item.crop) {
      Bytes clap;  // width, height, then centre offsets of 0, each as a fraction over 1
      for (std::uint32_t value : {item.crop->first, 1u, item.crop->second, 1u, 0u, 1u, 0u, 1u}) {
        put_be(clap, value, 4);
      }
      associated.push_back(0x80 | add_property(box("clap", clap)));
    }
    const bool derived = item.type == "grid" || item.type == "iovl" || item.type == "iden";
    if (!derived) {
      associated.push_back(0x80 | hvcc);
      add_location(item.id, false, tile_at, tile.data.size());
    } else if (!item.data.empty() || item.type == "iden") {
      // An identity derivation has no data, but libheif wants it located all the same.
      add_location(item.id, true, idat.size(), item.data.size());
      in_idat = true;
      idat.insert(idat.end(), item.data.begin(), item.data.end());
    }
    if (item.alpha_of) {
      associated.push_back(0x80 | alpha);
      add_reference("auxl", item.id, {*item.alpha_of});
    }
    if (item.thumbnail_of) add_reference("thmb", item.id, {*item.thumbnail_of});
    if (!item.inputs.empty()) add_reference("dimg", item.id, item.inputs);
    if (!item.inputs.empty() && quirks.inputs_twice) add_reference("dimg", item.id, item.inputs);
    for (int entry = 0; entry < (quirks.associated_twice ? 2 : 1); ++entry) {
      put_be(associations, item.id, 2);
      put_be(associations, associated.size(), 1);
      for (int index : associated) put_be(associations, static_cast<std::uint32_t>(index), 1);
      ++association_count;
    }
  }
  for (const auto& [id, type] : quirks.more_entries) add_info(id, type);
  if (quirks.inputs_in_slack && !items.empty()) {
    Bytes slack = reference_box("cdsc", items.front().id, {primary});
    put_u32(slack, 0, static_cast<std::uint32_t>(slack.size() + inputs.size()));
    references.insert(references.end(), slack.begin(), slack.end());
  }
  references.insert(references.end(), inputs.begin(), inputs.end());
  if (!exif.empty()) {
    add_info(exif_id, "Exif");
    add_location(exif_id, false, exif_at, exif_payload.size());
    add_reference("cdsc", exif_id, {primary});
  }

  Bytes pitm, iinf, iloc, ipma;
  put_be(pitm, primary, 2);
  put_be(iinf, item_count - quirks.uncounted, 2);
  iinf.insert(iinf.end(), infe_list.begin(), infe_list.end());
  iloc = {0x44, 0x00};  // 32-bit offsets and lengths, no base offset, no index
  put_be(iloc, location_count, 2);
  iloc.insert(iloc.end(), locations.begin(), locations.end());
  put_be(ipma, association_count, 4);
  ipma.insert(ipma.end(), associations.begin(), associations.end());
  const Bytes hdlr =
      full_box("hdlr", 0, joined({{0, 0, 0, 0, 'p', 'i', 'c', 't'}, Bytes(12, 0), {0}}));
  const Bytes meta = full_box(
      "meta", 0,
      joined({hdlr, full_box("pitm", 0, pitm), full_box("iinf", 0, iinf), full_box("iloc", 1, iloc),
              references.empty() ? Bytes{} : full_box("iref", 0, references),
              box("iprp", joined({box("ipco", properties), full_box("ipma", 0, ipma),
                                  quirks.second_association_box ? full_box("ipma", 0, {0, 0, 0, 0})
                                                                : Bytes{}})),
              in_idat ? box("idat", idat) : Bytes{}}));
  return joined({ftyp, mdat, meta});
}

// A grid of rows x columns references to one 64 x 64 tile (item 1), the primary image (item 2),
// with as many references again to another tile (item 3) for its alpha grid when `alpha` is set.
inline Bytes grid_of_one_tile(int rows, int columns, const CodedTile& tile, bool alpha = false,
                              const Quirks& quirks = {}) {
  const auto width = static_cast<std::uint32_t>(64 * columns);
  const auto height = static_cast<std::uint32_t>(64 * rows);
  const auto references = [&](std::uint32_t tile_id) {
    return std::vector<std::uint32_t>(static_cast<std::size_t>(rows) * columns, tile_id);
  };
  std::vector<Item> items = {
      coded_item(1), derived_item(2, "grid", references(1), grid_data(rows, columns, width, height),
                                  width, height)};
  if (alpha) {
    Item alpha_grid = derived_item(4, "grid", references(3),
                                   grid_data(rows, columns, width, height), width, height);
    alpha_grid.alpha_of = 2;
    items.push_back(coded_item(3));
    items.push_back(std::move(alpha_grid));
  }
  return assemble(items, 2, {}, tile, quirks);
}

// Tables of a `grid_of_one_tile` file that read two ways, by name: the grid named again as a
// coded picture after its own entry, or past the entry count; its references in the slack of
// another box, or given twice; a record of a grid twice as wide and high located ahead of its own;
// each item's size associated twice, or its properties in two entries; a second property
// association box.
inline std::vector<std::pair<std::string, Quirks>> tables_read_two_ways(int rows, int columns) {
  std::vector<std::pair<std::string, Quirks>> tables(8);
  tables[0].first = "the grid named again as a coded picture";
  tables[0].second.more_entries = {{2, "hvc1"}};
  tables[1] = {"the grid named again past the entry count", tables[0].second};
  tables[1].second.uncounted = 1;
  tables[2].first = "the grid's references in the slack of another reference box";
  tables[2].second.inputs_in_slack = true;
  tables[3].first = "the grid's references given twice";
  tables[3].second.inputs_twice = true;
  tables[4].first = "a record of a larger grid located ahead of the grid's own";
  tables[4].second.earlier_record =
      grid_data(rows, columns, static_cast<std::uint32_t>(128 * columns),
                static_cast<std::uint32_t>(128 * rows));
  tables[5].first = "each item's size associated twice";
  tables[5].second.sizes_twice = true;
  tables[6].first = "each item's properties in two entries";
  tables[6].second.associated_twice = true;
  tables[7].first = "a second property association box";
  tables[7].second.second_association_box = true;
  return tables;
}

// `file` with the 'meta' box of `other` (assembled with the same tile) behind it: a second
// description of the same media data.
inline Bytes with_meta_of(Bytes file, const Bytes& other) {
  const std::size_t meta = find_box(other, "meta");
  if (meta == std::string_view::npos) throw std::runtime_error("no meta box to take");
  file.insert(file.end(), other.begin() + static_cast<std::ptrdiff_t>(meta), other.end());
  return file;
}

// An overlay of `inputs` references to one 64 x 64 tile (item 1), each at the origin of its
// 64 x 64 canvas: the primary image (item 2).
inline Bytes overlay_of_one_tile(std::size_t inputs, const CodedTile& tile) {
  const std::vector<std::pair<std::int32_t, std::int32_t>> at_the_origin(inputs, {0, 0});
  return assemble({coded_item(1), derived_item(2, "iovl", std::vector<std::uint32_t>(inputs, 1),
                                               overlay_data(64, 64, at_the_origin))},
                  2, {}, tile);
}

// An AV1 HEIF whose major brand is "mif1" (libheif writes "avif"), "avif" staying compatible.
inline std::vector<std::uint8_t> av1_in_mif1(Spec spec) {
  spec.compression = heif_compression_AV1;
  std::vector<std::uint8_t> bytes = make(spec);
  std::memcpy(bytes.data() + 8, "mif1", 4);
  return bytes;
}

}  // namespace kel::test::heif_fixture
