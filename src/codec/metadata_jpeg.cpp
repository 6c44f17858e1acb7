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
  std::uint64_t begin = 0;    // at the marker's 0xFF
  std::uint64_t payload = 0;  // where the payload starts
  std::uint64_t end = 0;      // after the payload
  // The first bytes of an APP1 or APP2 payload, which tell EXIF and ICC segments apart.
  std::array<std::uint8_t, kIccHeader> head{};
  std::size_t head_size = 0;

  View head_view() const { return View(head).first(head_size); }
  std::uint64_t payload_size() const { return end - payload; }
};

bool is_standalone(std::uint8_t marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

// Hands each segment between SOI and the first SOS to `visit`, reading only the segments'
// headers. Gives where that SOS begins (everything from there is image data), or nothing when
// the bytes are not a JPEG whose segments parse up to it.
template <class Visit>
std::optional<std::uint64_t> walk_segments(Source& b, Visit visit) {
  std::array<std::uint8_t, 2> start{};
  if (b.size() < 4 || !b.read(0, start) || start[0] != 0xFF || start[1] != 0xD8) {
    return std::nullopt;
  }
  std::uint64_t pos = 2;
  for (;;) {
    if (b.byte(pos) != 0xFF) return std::nullopt;
    // Any number of 0xFF fill bytes may precede a marker.
    while (b.byte(pos + 1) == 0xFF) ++pos;
    const std::optional<std::uint8_t> marker = b.byte(pos + 1);
    if (!marker || *marker == 0x00 || *marker == 0xD8 || *marker == 0xD9) return std::nullopt;
    Segment segment{*marker, pos, pos + 2, pos + 2};
    pos += 2;
    if (is_standalone(*marker)) {
      visit(segment);
      continue;
    }
    std::array<std::uint8_t, 2> field{};
    if (!b.read(pos, field)) return std::nullopt;
    const std::uint64_t length = read_be16(field, 0);
    if (length < 2 || b.size() - pos < length) return std::nullopt;
    if (*marker == kSos) return segment.begin;
    segment.payload = pos + 2;
    segment.end = pos + length;
    if (*marker == kApp1 || *marker == kApp2) {
      segment.head_size = static_cast<std::size_t>(std::min<std::uint64_t>(kIccHeader, length - 2));
      if (!b.read(segment.payload, std::span(segment.head).first(segment.head_size))) {
        return std::nullopt;
      }
    }
    visit(segment);
    pos += length;
  }
}

bool is_exif_segment(const Segment& s) {
  return s.marker == kApp1 && has_text_at(s.head_view(), 0, kExifPrefix);
}

bool is_icc_segment(const Segment& s) {
  return s.marker == kApp2 && s.head_size >= kIccHeader &&
         has_text_at(s.head_view(), 0, kIccPrefix);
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
std::optional<Bytes> join_icc_pieces(Source& file, const std::vector<Segment>& pieces) {
  if (pieces.empty()) return std::nullopt;
  const std::uint8_t count = pieces.front().head[13];
  if (pieces.size() != count) return std::nullopt;
  std::array<const Segment*, 256> numbered{};
  std::uint64_t size = 0;
  for (const Segment& s : pieces) {
    const std::uint8_t number = s.head[12];
    if (s.head[13] != count || number == 0 || number > count || numbered[number]) {
      return std::nullopt;
    }
    numbered[number] = &s;
    size += s.payload_size() - kIccHeader;
  }
  if (size == 0 || size > kMaxIccBytes) return std::nullopt;
  Bytes profile(static_cast<std::size_t>(size));
  std::size_t filled = 0;
  for (std::size_t number = 1; number <= count; ++number) {
    const Segment& s = *numbered[number];
    const auto part = static_cast<std::size_t>(s.payload_size() - kIccHeader);
    if (!file.read(s.payload + kIccHeader, std::span(profile).subspan(filled, part))) {
      return std::nullopt;
    }
    filled += part;
  }
  return profile;
}

View text_view(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::optional<SourceMetadata> read_jpeg_metadata(Source& file) {
  std::optional<Segment> exif;
  std::vector<Segment> icc;
  const auto scan = walk_segments(file, [&](const Segment& s) {
    if (!exif && is_exif_segment(s)) exif = s;
    // More pieces than a profile can have make none.
    if (is_icc_segment(s) && icc.size() <= kMaxIccChunks) icc.push_back(s);
  });
  if (!scan) return std::nullopt;
  SourceMetadata found;
  if (exif) {
    found.exif =
        file.bytes(exif->payload + kExifPrefix.size(), exif->payload_size() - kExifPrefix.size());
  }
  found.icc = join_icc_pieces(file, icc);
  return found;
}

std::optional<Bytes> write_jpeg_metadata(View file, NewMetadata metadata) {
  Source source(file);
  std::vector<Segment> segments;
  const auto scan = walk_segments(source, [&](const Segment& s) { segments.push_back(s); });
  if (!scan) return std::nullopt;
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
  // New segments go behind the JFIF header, which must come first.
  std::size_t lead = 0;
  while (lead < segments.size() && segments[lead].marker == kApp0) ++lead;
  auto copy_segment = [&](const Segment& s) {
    out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(s.begin),
               file.begin() + static_cast<std::ptrdiff_t>(s.end));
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
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(*scan), file.end());
  return out;
}

}  // namespace kel::meta
