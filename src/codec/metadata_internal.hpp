#pragma once
// Pieces shared by the container splicers behind copy_metadata. Every reader checks each
// offset against the bytes it was given; sizes are computed in 64 bits.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/metadata.hpp"

namespace kel::meta {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

inline std::uint16_t read_be16(View b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}
inline std::uint32_t read_be32(View b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}
inline std::uint16_t read_le16(View b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t read_le32(View b, std::size_t at) {
  return b[at] | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
inline void put_be16(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_be32(Bytes& out, std::uint32_t v) {
  put_be16(out, v >> 16);
  put_be16(out, v & 0xFFFF);
}
inline void put_le32(Bytes& out, std::uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void put_text(Bytes& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Whether `b` holds `text` at `at` (false when it would run past the end).
inline bool has_text_at(View b, std::size_t at, std::string_view text) {
  if (at > b.size() || b.size() - at < text.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (b[at + i] != static_cast<std::uint8_t>(text[i])) return false;
  }
  return true;
}

// The bytes of a container being read: in memory, or a file read in small pieces, so that
// walking its segments and chunks reads their headers but not the image data between them.
class Source {
 public:
  explicit Source(View bytes) : bytes_(bytes), size_(bytes.size()) {}
  // `fd` stays the caller's; `size` is the file's length when it was opened.
  Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }
  // Fills `out` from `at`; false past the end or when the file cannot be read (it may have
  // been cut short since).
  bool read(std::uint64_t at, std::span<std::uint8_t> out);
  std::optional<std::uint8_t> byte(std::uint64_t at);
  std::optional<Bytes> bytes(std::uint64_t at, std::uint64_t count);

 private:
  static constexpr std::size_t kWindow = 4096;  // small reads of a file come from here

  View bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  Bytes window_;
  std::uint64_t window_at_ = 0;
};

// Metadata found in a source container; an empty value means none.
struct SourceMetadata {
  std::optional<Bytes> exif;  // as stored, before exif_tiff_block
  std::optional<Bytes> icc;
};

// Largest EXIF block read from a source. A camera's fits one JPEG segment (64 KB); a larger one
// in a PNG or WebP is left out rather than read into memory whole.
inline constexpr std::uint64_t kMaxExifBytes = 4ull << 20;

// What to write into an output container; nullptr leaves that kind as the output has it.
struct NewMetadata {
  const Bytes* exif = nullptr;  // the TIFF block
  const Bytes* icc = nullptr;
};

// JPEG: recognised when the segments up to the first scan parse. Nothing when the file is not
// one.
std::optional<SourceMetadata> read_jpeg_metadata(Source& file);
// Nothing when the file is not a JPEG or nothing fits into its segments.
std::optional<Bytes> write_jpeg_metadata(View file, NewMetadata metadata);

// PNG: recognised when the chunks from IHDR to IEND parse.
std::optional<SourceMetadata> read_png_metadata(Source& file);
std::optional<Bytes> write_png_metadata(View file, NewMetadata metadata);

// WebP: the first EXIF and ICCP chunks, when the chunk list reads as read_webp_chunks reads it.
std::optional<SourceMetadata> read_webp_metadata(Source& file);
// The output rebuilt in the extended layout, or nothing.
std::optional<Bytes> rebuild_webp(View file, NewMetadata metadata);
// Serialises a chunk list as a RIFF WebP file; nothing when it exceeds the RIFF size field.
std::optional<Bytes> write_webp_chunks(const std::vector<WebpChunk>& chunks);

// Sets the Orientation entry that decoding applies (find_orientation_entry) to 1 in place, in
// the block's byte order; any other block is left as it is.
void reset_exif_orientation(Bytes& block);

// Largest ICC profile carried over: real profiles, lookup tables and all, stay within a few
// MiB. Also the bound for joining JPEG pieces and inflating iCCP, so a small chunk cannot
// expand without limit.
inline constexpr std::uint64_t kMaxIccBytes = 4ull << 20;

// Whether an ICC profile can be carried into an output: it describes RGB data (colour space
// "RGB " at offset 16), the size in its header is its length (no piece missing or doubled),
// and it is at most kMaxIccBytes.
bool is_carried_icc_profile(View profile);

}  // namespace kel::meta
