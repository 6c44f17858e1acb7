// JPEG side of the metadata splicer: the marker segments before the first scan.
#include <algorithm>
#include <array>
#include <string_view>

#include "codec/metadata_internal.hpp"

namespace kel::meta {
namespace {

constexpr std::uint8_t kApp0 = 0xE0;
constexpr std::uint8_t kApp1 = 0xE1;
constexpr std::uint8_t kApp2 = 0xE2;
constexpr std::uint8_t kSos = 0xDA;

constexpr std::string_view kExifPrefix("Exif\0\0", 6);
constexpr std::string_view kIccPrefix("ICC_PROFILE\0", 12);
constexpr std::size_t kIccHeader = 14;  // prefix, sequence number, count

// A segment's length field counts itself, so 65,533 bytes is the most it can carry.
constexpr std::uint64_t kMaxSegmentPayload = 0xFFFF - 2;
constexpr std::uint64_t kMaxExifBlock = kMaxSegmentPayload - kExifPrefix.size();
constexpr std::uint64_t kIccChunk = kMaxSegmentPayload - kIccHeader;
constexpr std::uint64_t kMaxIccChunks = 255;

struct Segment {
  std::uint8_t marker = 0;
  std::size_t begin = 0;  // at the marker's 0xFF
  std::size_t end = 0;    // after the payload
  View payload;
};

struct JpegLayout {
  std::vector<Segment> segments;  // between SOI and the first SOS
  std::size_t scan = 0;           // the first SOS marker; everything from here is kept as is
};

bool is_standalone(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

std::optional<JpegLayout> parse(View b) {
  if (b.size() < 4 || b[0] != 0xFF || b[1] != 0xD8) return std::nullopt;
  JpegLayout layout;
  std::size_t pos = 2;
  for (;;) {
    if (pos >= b.size() || b[pos] != 0xFF) return std::nullopt;
    // Any number of 0xFF fill bytes may precede a marker.
    while (pos + 1 < b.size() && b[pos + 1] == 0xFF) ++pos;
    if (pos + 1 >= b.size()) return std::nullopt;
    const std::size_t begin = pos;
    const std::uint8_t marker = b[pos + 1];
    pos += 2;
    if (marker == 0x00 || marker == 0xD8 || marker == 0xD9) return std::nullopt;
    if (is_standalone(marker)) {
      layout.segments.push_back({marker, begin, pos, {}});
      continue;
    }
    if (b.size() - pos < 2) return std::nullopt;
    const std::size_t length = read_be16(b, pos);
    if (length < 2 || b.size() - pos < length) return std::nullopt;
    if (marker == kSos) {
      layout.scan = begin;
      return layout;
    }
    layout.segments.push_back({marker, begin, pos + length, b.subspan(pos + 2, length - 2)});
    pos += length;
  }
}

bool is_exif_segment(const Segment& s) {
  return s.marker == kApp1 && has_text_at(s.payload, 0, kExifPrefix);
}

bool is_icc_segment(const Segment& s) {
  return s.marker == kApp2 && s.payload.size() >= kIccHeader &&
         has_text_at(s.payload, 0, kIccPrefix);
}

void put_segment(Bytes& out, std::uint8_t marker, View prefix, View data) {
  out.push_back(0xFF);
  out.push_back(marker);
  put_be16(out, static_cast<std::uint32_t>(2 + prefix.size() + data.size()));
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), data.begin(), data.end());
}

// The pieces of a profile are numbered 1 to N, N the same in every piece, and each number comes
// once; they are joined in that order. Pieces that do not add up to one profile give none.
std::optional<Bytes> join_icc_pieces(const std::vector<const Segment*>& pieces) {
  if (pieces.empty()) return std::nullopt;
  const std::uint8_t count = pieces.front()->payload[13];
  if (pieces.size() != count) return std::nullopt;
  std::array<const Segment*, 256> numbered{};
  std::uint64_t size = 0;
  for (const Segment* s : pieces) {
    const std::uint8_t number = s->payload[12];
    if (s->payload[13] != count || number == 0 || number > count || numbered[number]) {
      return std::nullopt;
    }
    numbered[number] = s;
    size += s->payload.size() - kIccHeader;
  }
  if (size == 0 || size > kMaxIccBytes) return std::nullopt;
  Bytes profile;
  profile.reserve(static_cast<std::size_t>(size));
  for (std::size_t number = 1; number <= count; ++number) {
    const View part = numbered[number]->payload.subspan(kIccHeader);
    profile.insert(profile.end(), part.begin(), part.end());
  }
  return profile;
}

View text_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<SourceMetadata> read_jpeg_metadata(View file) {
  const auto layout = parse(file);
  if (!layout) return std::nullopt;
  SourceMetadata found;
  std::vector<const Segment*> icc;
  for (const Segment& s : layout->segments) {
    if (!found.exif && is_exif_segment(s)) {
      const View rest = s.payload.subspan(kExifPrefix.size());
      found.exif = Bytes(rest.begin(), rest.end());
    }
    if (is_icc_segment(s)) icc.push_back(&s);
  }
  found.icc = join_icc_pieces(icc);
  return found;
}

std::optional<Bytes> write_jpeg_metadata(View file, NewMetadata metadata) {
  const auto layout = parse(file);
  if (!layout) return std::nullopt;
  // Too large for the segments: left out rather than written with a wrapped length.
  const Bytes* exif = metadata.exif;
  if (exif && exif->size() > kMaxExifBlock) exif = nullptr;
  const Bytes* icc = metadata.icc;
  if (icc && (icc->empty() || icc->size() > kIccChunk * kMaxIccChunks)) icc = nullptr;
  if (!exif && !icc) return std::nullopt;

  Bytes out;
  out.reserve(file.size() + (exif ? exif->size() + 16 : 0) +
              (icc ? icc->size() + (icc->size() / kIccChunk + 1) * 18 : 0));
  out.push_back(0xFF);
  out.push_back(0xD8);
  const auto& segments = layout->segments;
  // New segments go behind the JFIF header, which must come first.
  std::size_t lead = 0;
  while (lead < segments.size() && segments[lead].marker == kApp0) ++lead;
  auto copy_segment = [&](const Segment& s) {
    out.insert(out.end(), file.begin() + s.begin, file.begin() + s.end);
  };
  for (std::size_t i = 0; i < lead; ++i) copy_segment(segments[i]);
  if (exif) put_segment(out, kApp1, text_view(kExifPrefix), *exif);
  if (icc) {
    const std::uint64_t count = (icc->size() + kIccChunk - 1) / kIccChunk;
    for (std::uint64_t k = 0; k < count; ++k) {
      std::uint8_t header[kIccHeader];
      std::copy(kIccPrefix.begin(), kIccPrefix.end(), header);
      header[12] = static_cast<std::uint8_t>(k + 1);
      header[13] = static_cast<std::uint8_t>(count);
      const std::uint64_t begin = k * kIccChunk;
      const std::uint64_t length = std::min<std::uint64_t>(kIccChunk, icc->size() - begin);
      put_segment(out, kApp2, header, View(*icc).subspan(begin, length));
    }
  }
  for (std::size_t i = lead; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (exif && is_exif_segment(s)) continue;
    if (icc && is_icc_segment(s)) continue;
    copy_segment(s);
  }
  out.insert(out.end(), file.begin() + layout->scan, file.end());
  return out;
}

}  // namespace kel::meta
