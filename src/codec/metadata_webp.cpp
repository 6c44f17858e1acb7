// WebP side of the metadata splicer: the RIFF chunk reader and the extended-layout writer.
#include <algorithm>
#include <array>

#include "codec/metadata_internal.hpp"

namespace kel {
namespace {

using meta::Bytes;
using meta::View;

// Bits of the first VP8X data byte. rebuild_webp sets them from the chunks it writes, and
// has_alpha reads kFlagAlpha from a source's VP8X.
constexpr std::uint8_t kFlagIcc = 0x20;
constexpr std::uint8_t kFlagAlpha = 0x10;
constexpr std::uint8_t kFlagExif = 0x08;
constexpr std::uint8_t kFlagXmp = 0x04;
constexpr std::uint8_t kFlagAnimation = 0x02;

// The RIFF size field is 32 bits; the format keeps the file below 4 GiB - 2 by this bound.
constexpr std::uint64_t kMaxRiffSize = 0xFFFFFFFFull - 9;

// std::equal over both ranges also compares lengths, so only a four-character name can match a
// code.
bool is_code(const std::array<std::uint8_t, 4>& code, std::string_view name) {
  return std::equal(code.begin(), code.end(), name.begin(), name.end(),
                    [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

bool is_code(const WebpChunk& c, std::string_view code) {
  return is_code(c.code, code);
}

const WebpChunk* first_chunk(const std::vector<WebpChunk>& chunks, std::string_view code) {
  for (const auto& c : chunks) {
    if (is_code(c, code)) return &c;
  }
  return nullptr;
}

bool has_chunk(const std::vector<WebpChunk>& chunks, std::string_view code) {
  return first_chunk(chunks, code) != nullptr;
}

WebpChunk make_chunk(std::string_view code, Bytes data) {
  WebpChunk c;
  std::copy(code.begin(), code.end(), c.code.begin());
  c.data = std::move(data);
  return c;
}

// Three bytes, little-endian: 0x1F 0x03 0x00 gives 799.
std::uint32_t read_le24(View b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16;
}

struct Canvas {
  std::uint32_t width;
  std::uint32_t height;
};

// Tries VP8X first, whose bytes 4–6 and 7–9 hold width and height minus one, so a stored 799 gives
// 800. VP8 is used only with byte 0's low bit clear and bytes 3–5 matching. Its 14-bit sides at 6
// and 8 must be non-zero, or VP8L is tried next. In VP8L, the 32 bits after the 0x2F byte hold the
// sides minus one in bits 0–13 and 14–27.
std::optional<Canvas> canvas_size(const std::vector<WebpChunk>& chunks) {
  if (const auto* c = first_chunk(chunks, "VP8X"); c && c->data.size() > 9) {
    return Canvas{read_le24(c->data, 4) + 1, read_le24(c->data, 7) + 1};
  }
  if (const auto* c = first_chunk(chunks, "VP8 ")) {
    const View d = c->data;
    if (d.size() > 9 && (d[0] & 1) == 0 && d[3] == 0x9D && d[4] == 0x01 && d[5] == 0x2A) {
      const std::uint32_t width = meta::read_le16(d, 6) & 0x3FFF;
      const std::uint32_t height = meta::read_le16(d, 8) & 0x3FFF;
      if (width != 0 && height != 0) return Canvas{width, height};
    }
  }
  if (const auto* c = first_chunk(chunks, "VP8L"); c && c->data.size() >= 5 && c->data[0] == 0x2F) {
    const std::uint32_t bits = meta::read_le32(c->data, 1);
    return Canvas{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  return std::nullopt;
}

// An ALPH chunk settles it. Otherwise the first non-empty VP8X answers true when its flag is set,
// and a clear flag falls through to bit 28 of a VP8L header.
bool has_alpha(const std::vector<WebpChunk>& chunks) {
  if (has_chunk(chunks, "ALPH")) return true;
  for (const auto& c : chunks) {
    if (is_code(c, "VP8X") && !c.data.empty()) {
      if (c.data[0] & kFlagAlpha) return true;
      break;
    }
  }
  const auto* lossless = first_chunk(chunks, "VP8L");
  return lossless && lossless->data.size() >= 5 && lossless->data[0] == 0x2F &&
         (meta::read_le32(lossless->data, 1) >> 28 & 1) != 0;
}

// Where a chunk's data lies in the file.
struct ChunkPlace {
  std::array<std::uint8_t, 4> code{};
  std::uint64_t data = 0;
  std::uint64_t size = 0;
};

// Hands each chunk of a RIFF WebP file to `visit`, reading only the chunk headers. False when
// the bytes are not one or a chunk runs past the end.
template <class Visit>
bool walk_webp_chunks(meta::Source& b, Visit visit) {
  std::array<std::uint8_t, 12> riff{};
  if (!b.read(0, riff) || !meta::has_text_at(riff, 0, "RIFF") ||
      !meta::has_text_at(riff, 8, "WEBP")) {
    return false;
  }
  // riff_size counts from byte 8, so the chunks end at riff_size + 8. Taking the smaller of that
  // and the source size reads a short file as far as it goes and ignores bytes after the RIFF. The
  // 20 is the 12-byte header plus one chunk header.
  const std::uint64_t riff_size = meta::read_le32(riff, 4);
  if (riff_size < 4) return false;
  const std::uint64_t end = std::min<std::uint64_t>(riff_size + 8, b.size());
  if (end < 20) return false;
  std::uint64_t pos = 12;
  while (pos + 8 <= end) {
    std::array<std::uint8_t, 8> header{};
    if (!b.read(pos, header)) return false;
    ChunkPlace place;
    std::copy_n(header.begin(), 4, place.code.begin());
    place.size = meta::read_le32(header, 4);
    place.data = pos + 8;
    // A chunk whose data would pass `end` fails the whole walk rather than being cut short.
    if (place.size > end - place.data) return false;
    visit(place);
    pos = place.data + place.size;
    // An odd size is followed by one pad byte, skipped unless it would lie past the end. A 5-byte
    // chunk at 12 has data 20–24, and the next header is at 26.
    if (place.size % 2 == 1 && pos < end) ++pos;
  }
  return true;
}

}  // namespace

std::optional<std::vector<WebpChunk>> read_webp_chunks(std::span<const std::uint8_t> file) {
  meta::Source source(file);
  std::vector<WebpChunk> chunks;
  const bool parsed = walk_webp_chunks(source, [&](const ChunkPlace& place) {
    WebpChunk chunk;
    chunk.code = place.code;
    const auto first = file.begin() + static_cast<std::ptrdiff_t>(place.data);
    chunk.data.assign(first, first + static_cast<std::ptrdiff_t>(place.size));
    chunks.push_back(std::move(chunk));
  });
  if (!parsed) return std::nullopt;
  return chunks;
}

namespace meta {

std::optional<SourceMetadata> read_webp_metadata(Source& file) {
  std::optional<ChunkPlace> exif;
  std::optional<ChunkPlace> icc;
  // Only the first EXIF and the first ICCP are kept, and only their places: no chunk data is read
  // during the walk.
  const bool parsed = walk_webp_chunks(file, [&](const ChunkPlace& place) {
    if (!exif && is_code(place.code, "EXIF")) exif = place;
    if (!icc && is_code(place.code, "ICCP")) icc = place;
  });
  if (!parsed) return std::nullopt;
  // Blocks larger than any real one are left out rather than read.
  SourceMetadata found;
  if (exif && exif->size <= kMaxExifBytes) found.exif = file.bytes(exif->data, exif->size);
  if (icc && icc->size <= kMaxIccBytes) found.icc = file.bytes(icc->data, icc->size);
  return found;
}

std::optional<Bytes> write_webp_chunks(const std::vector<WebpChunk>& chunks) {
  std::uint64_t riff_size = 4;
  // Each chunk costs an 8-byte header, its data and a pad byte when odd, plus 4 for "WEBP". One
  // 5-byte chunk gives 4 + 8 + 5 + 1 = 18, a 26-byte file.
  for (const auto& c : chunks) riff_size += 8 + c.data.size() + c.data.size() % 2;
  // Checked before the 32-bit casts, so neither the RIFF size nor any chunk size field can
  // truncate.
  if (riff_size > kMaxRiffSize) return std::nullopt;
  Bytes out;
  out.reserve(static_cast<std::size_t>(riff_size + 8));
  put_text(out, "RIFF");
  put_le32(out, static_cast<std::uint32_t>(riff_size));
  put_text(out, "WEBP");
  for (const auto& c : chunks) {
    out.insert(out.end(), c.code.begin(), c.code.end());
    put_le32(out, static_cast<std::uint32_t>(c.data.size()));
    out.insert(out.end(), c.data.begin(), c.data.end());
    if (c.data.size() % 2 == 1) out.push_back(0);
  }
  return out;
}

std::optional<Bytes> rebuild_webp(View file, NewMetadata metadata) {
  auto chunks = read_webp_chunks(file);
  if (!chunks || (!has_chunk(*chunks, "VP8 ") && !has_chunk(*chunks, "VP8L"))) return std::nullopt;
  const auto canvas = canvas_size(*chunks);
  if (!canvas) return std::nullopt;
  // An empty ICC profile counts as none. Any non-null EXIF, even an empty one, gets a chunk and
  // its flag.
  const bool icc = metadata.icc && !metadata.icc->empty();
  const bool exif = metadata.exif != nullptr;

  std::uint8_t flags = 0;
  if (icc) flags |= kFlagIcc;
  if (has_alpha(*chunks)) flags |= kFlagAlpha;
  if (exif) flags |= kFlagExif;
  if (has_chunk(*chunks, "XMP ")) flags |= kFlagXmp;
  if (has_chunk(*chunks, "ANIM") || has_chunk(*chunks, "ANMF")) flags |= kFlagAnimation;

  Bytes vp8x(10, 0);
  vp8x[0] = flags;
  for (int i = 0; i < 3; ++i) {
    // Width and height minus one, three bytes each, little-endian from offsets 4 and 7: 800 is
    // stored as 0x1F 0x03 0x00.
    vp8x[4 + i] = static_cast<std::uint8_t>((canvas->width - 1) >> (8 * i));
    vp8x[7 + i] = static_cast<std::uint8_t>((canvas->height - 1) >> (8 * i));
  }

  std::vector<WebpChunk> out;
  out.push_back(make_chunk("VP8X", std::move(vp8x)));
  if (icc) out.push_back(make_chunk("ICCP", *metadata.icc));
  std::vector<WebpChunk> xmp;
  // The source's EXIF, ICCP and VP8X are always dropped, so the new metadata replaces theirs. The
  // other chunks keep their order, except that XMP ones are moved after the new EXIF.
  for (auto& c : *chunks) {
    if (is_code(c, "EXIF") || is_code(c, "ICCP") || is_code(c, "VP8X")) continue;
    (is_code(c, "XMP ") ? xmp : out).push_back(std::move(c));
  }
  if (exif) out.push_back(make_chunk("EXIF", *metadata.exif));
  for (auto& c : xmp) out.push_back(std::move(c));
  return write_webp_chunks(out);
}

}  // namespace meta
}  // namespace kel
