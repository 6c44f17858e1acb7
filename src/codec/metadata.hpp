#pragma once
// Carrying EXIF (with the orientation reset) and ICC profiles from a source file into a
// freshly encoded JPEG, PNG or WebP file.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kel {

struct WebpChunk {
  std::array<std::uint8_t, 4> code{};  // as stored, e.g. "VP8X"
  std::vector<std::uint8_t> data;      // without the size field and the pad byte
};

// The chunks of a RIFF WebP file; nothing when the file is not one or a chunk runs past its end.
std::optional<std::vector<WebpChunk>> read_webp_chunks(std::span<const std::uint8_t> file);

// The TIFF-structured EXIF block ("II"/"MM" header, at least 8 bytes), with a leading
// "Exif\0\0" dropped; nothing when the bytes are not one.
std::optional<std::vector<std::uint8_t>> exif_tiff_block(std::span<const std::uint8_t> bytes);

// The encoded file with the source's EXIF (orientation set to 1) and RGB ICC profile written
// into it, or nothing when the plain encoding is to be kept. Never fails.
std::optional<std::vector<std::uint8_t>> copy_metadata(std::span<const std::uint8_t> source,
                                                       std::span<const std::uint8_t> encoded);

}  // namespace kel
