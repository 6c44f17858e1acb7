#pragma once
// Carrying EXIF (with the orientation reset) and ICC profiles from a source file into a
// freshly encoded JPEG, PNG or WebP file.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// What a result carries over from its JPEG, PNG or WebP source: the EXIF block with its
// orientation set to 1, and an RGB ICC profile that is whole and at most a few MiB.
struct CarriedMetadata {
  std::optional<std::vector<std::uint8_t>> exif;
  std::optional<std::vector<std::uint8_t>> icc;
};

// From a whole source file in memory; nothing from any other format.
CarriedMetadata read_metadata(std::span<const std::uint8_t> source);

// The same from the file at `path`, reading the headers of its segments and chunks and the
// metadata itself, never its image data; nothing when it cannot be read.
CarriedMetadata read_file_metadata(const std::string& path);

// Whether an output format ("jpeg", "png", "webp", "avif", "tiff") takes metadata at all.
bool format_carries_metadata(std::string_view format);

// The encoded file with the metadata written into it, or nothing when the plain encoding is to
// be kept (no metadata, or an output that cannot take it). Never fails.
std::optional<std::vector<std::uint8_t>> write_metadata(const CarriedMetadata& metadata,
                                                        std::span<const std::uint8_t> encoded);

// write_metadata of read_metadata of the source.
std::optional<std::vector<std::uint8_t>> copy_metadata(std::span<const std::uint8_t> source,
                                                       std::span<const std::uint8_t> encoded);

}  // namespace kel
