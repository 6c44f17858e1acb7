// PNG side of the metadata splicer: eXIf and iCCP chunks, CRCs from zlib.
#include <zlib.h>

#include <algorithm>
#include <array>

#include "codec/metadata_internal.hpp"

namespace kel::meta {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::uint64_t kMaxChunkData = 0x7FFFFFFF;
constexpr std::string_view kProfileName = "ICC profile";
// Deflate never makes data this much larger, so a longer iCCP chunk holds more than kMaxIccBytes.
constexpr std::uint64_t kMaxIccChunkData = 2 * kMaxIccBytes;

struct Chunk {
  std::array<char, 4> type{};
  std::uint64_t begin = 0;   // at the length field
  std::uint64_t length = 0;  // of the data
  std::uint64_t end = 0;     // after the CRC

  bool is(std::string_view name) const { return std::string_view(type.data(), 4) == name; }
};

std::uint32_t chunk_crc(View type_and_data) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes 32-bit lengths; chunk data is below 2^31 bytes.
  crc = crc32(crc, type_and_data.data(), static_cast<uInt>(type_and_data.size()));
  return static_cast<std::uint32_t>(crc);
}

bool is_letter(std::uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Hands each chunk from IHDR up to and including IEND to `visit`, reading only their headers;
// bytes after IEND are ignored. False when the bytes are not a PNG whose chunks parse.
template <class Visit>
bool walk_chunks(Source& b, Visit visit) {
  std::array<std::uint8_t, kSignature.size()> signature{};
  if (!b.read(0, signature) || signature != kSignature) return false;
  std::uint64_t pos = kSignature.size();
  for (bool first = true;; first = false) {
    std::array<std::uint8_t, 8> header{};
    if (b.size() - pos < 12 || !b.read(pos, header)) return false;
    Chunk chunk;
    chunk.begin = pos;
    chunk.length = read_be32(header, 0);
    if (chunk.length > kMaxChunkData || b.size() - pos - 12 < chunk.length) return false;
    for (int i = 0; i < 4; ++i) {
      if (!is_letter(header[4 + i])) return false;
      chunk.type[i] = static_cast<char>(header[4 + i]);
    }
    chunk.end = pos + 12 + chunk.length;
    if (first && !chunk.is("IHDR")) return false;
    visit(chunk);
    pos = chunk.end;
    if (chunk.is("IEND")) return true;
  }
}

// A chunk's data, read only when its CRC matches: a chunk that does not is damaged.
std::optional<Bytes> checked_data(Source& file, const Chunk& c) {
  auto stored = file.bytes(c.begin + 4, c.length + 8);  // type, data, CRC
  if (!stored) return std::nullopt;
  const auto covered = static_cast<std::size_t>(c.length + 4);
  if (chunk_crc(View(*stored).first(covered)) != read_be32(*stored, covered)) return std::nullopt;
  stored->resize(covered);
  stored->erase(stored->begin(), stored->begin() + 4);
  return stored;
}

// Inflates a zlib stream, giving up past `limit` bytes or on damaged data.
std::optional<Bytes> inflate_limited(View compressed, std::uint64_t limit) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return std::nullopt;
  struct End {
    z_stream* s;
    ~End() { inflateEnd(s); }
  } end{&stream};
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  Bytes out;
  std::array<std::uint8_t, 65536> buffer;
  for (;;) {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<uInt>(buffer.size());
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END) return std::nullopt;
    const std::size_t produced = buffer.size() - stream.avail_out;
    if (out.size() + produced > limit) return std::nullopt;
    out.insert(out.end(), buffer.begin(), buffer.begin() + produced);
    if (status == Z_STREAM_END) return out;
    if (produced == 0 && stream.avail_in == 0) return std::nullopt;  // cut short
  }
}

std::optional<Bytes> read_iccp(View data) {
  // Profile name (1..79 bytes), a zero byte, the compression method (0 = zlib), the stream.
  const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
  const auto name_length = static_cast<std::size_t>(zero - data.begin());
  if (name_length < 1 || name_length > 79 || data.size() < name_length + 2) return std::nullopt;
  if (data[name_length + 1] != 0) return std::nullopt;
  auto profile = inflate_limited(data.subspan(name_length + 2), kMaxIccBytes);
  if (!profile || profile->empty()) return std::nullopt;
  return profile;
}

void put_chunk(Bytes& out, std::string_view type, View data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  put_text(out, type);
  out.insert(out.end(), data.begin(), data.end());
  put_be32(out, chunk_crc(View(out).subspan(type_at)));
}

std::optional<Bytes> iccp_data(const Bytes& profile) {
  uLongf capacity = compressBound(static_cast<uLong>(profile.size()));
  Bytes data(kProfileName.size() + 2 + capacity);
  std::copy(kProfileName.begin(), kProfileName.end(), data.begin());
  data[kProfileName.size()] = 0;      // end of name
  data[kProfileName.size() + 1] = 0;  // zlib
  if (compress2(data.data() + kProfileName.size() + 2, &capacity, profile.data(),
                static_cast<uLong>(profile.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return std::nullopt;
  }
  data.resize(kProfileName.size() + 2 + capacity);
  if (data.size() > kMaxChunkData) return std::nullopt;
  return data;
}

}  // namespace

std::optional<SourceMetadata> read_png_metadata(Source& file) {
  SourceMetadata found;
  const bool parsed = walk_chunks(file, [&](const Chunk& c) {
    if (c.is("eXIf") && !found.exif && c.length <= kMaxExifBytes) {
      found.exif = checked_data(file, c);
    }
    if (c.is("iCCP") && !found.icc && c.length <= kMaxIccChunkData) {
      if (auto data = checked_data(file, c)) found.icc = read_iccp(*data);
    }
  });
  if (!parsed) return std::nullopt;
  return found;
}

std::optional<Bytes> write_png_metadata(View file, NewMetadata metadata) {
  Source source(file);
  std::vector<Chunk> chunks;
  if (!walk_chunks(source, [&](const Chunk& c) { chunks.push_back(c); })) return std::nullopt;
  const Bytes* exif = metadata.exif;
  if (exif && exif->size() > kMaxChunkData) exif = nullptr;
  std::optional<Bytes> iccp;
  if (metadata.icc && !metadata.icc->empty()) iccp = iccp_data(*metadata.icc);
  if (!exif && !iccp) return std::nullopt;

  Bytes out;
  out.reserve(file.size() + (exif ? exif->size() + 12 : 0) + (iccp ? iccp->size() + 12 : 0));
  out.insert(out.end(), kSignature.begin(), kSignature.end());
  const View whole(file);
  for (const Chunk& c : chunks) {
    // An embedded profile replaces sRGB, which may not stand beside it.
    if (iccp && (c.is("iCCP") || c.is("sRGB"))) continue;
    if (exif && c.is("eXIf")) continue;
    out.insert(out.end(), whole.begin() + static_cast<std::ptrdiff_t>(c.begin),
               whole.begin() + static_cast<std::ptrdiff_t>(c.end));
    if (c.is("IHDR")) {
      // Right behind IHDR both are ahead of PLTE and IDAT, as they must be.
      if (iccp) put_chunk(out, "iCCP", *iccp);
      if (exif) put_chunk(out, "eXIf", *exif);
    }
  }
  return out;
}

}  // namespace kel::meta
