#pragma once
// Image files with EXIF, ICC and XMP written by libjpeg, libpng and libwebp's muxer, and readers
// that take them back out through the same libraries: the metadata tests never judge the
// splicers with their own parsers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/image.hpp"

namespace kel::test {

using Bytes = std::vector<std::uint8_t>;

// A TIFF-structured EXIF block: IFD0 holds Make, Orientation (value 6) and Software; IFD1, when
// asked for, holds a second Orientation. `size` pads the block with zeros up to that length.
struct ExifSpec {
  bool little_endian = true;
  std::uint16_t orientation_type = 3;  // SHORT
  std::uint32_t orientation_count = 1;
  bool orientation_in_ifd1_only = false;
  std::size_t size = 0;
};
Bytes make_exif(const ExifSpec& spec);
// Where IFD0's Orientation value sits in a make_exif block.
inline constexpr std::size_t kOrientationValueAt = 8 + 2 + 12 + 8;
// The block with the Orientation value set to 1 in its byte order.
Bytes upright(Bytes block, bool little_endian);

// An ICC profile header that libpng accepts, for the given colour space ("RGB ", "CMYK",
// "GRAY"), `size` bytes long (a multiple of 4, at least 132).
Bytes make_icc(std::string_view colour_space, std::size_t size);

struct Metadata {
  const Bytes* exif = nullptr;
  const Bytes* icc = nullptr;
  const Bytes* xmp = nullptr;  // WebP only
};

Bytes jpeg_file(const RgbaBuffer& image, Metadata metadata = {});
Bytes png_file(const RgbaBuffer& image, Metadata metadata = {}, bool palette = false);
enum class WebpKind { Lossy, LossyAlpha, Lossless };
Bytes webp_file(const RgbaBuffer& image, WebpKind kind, Metadata metadata = {});

// What a library reads back from a file; nothing when it refuses the file or its pixels.
struct ReadBack {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<Bytes> exif;  // the TIFF block
  std::optional<Bytes> icc;
  int exif_segments = 0;  // JPEG: APP1 "Exif" segments
  std::uint32_t webp_flags = 0;
};
std::optional<ReadBack> read_back_jpeg(std::span<const std::uint8_t> file);
std::optional<ReadBack> read_back_png(std::span<const std::uint8_t> file);
std::optional<ReadBack> read_back_webp(std::span<const std::uint8_t> file);

// The four-character codes of a RIFF file's chunks, walked here independently.
std::vector<std::string> riff_codes(std::span<const std::uint8_t> file);

}  // namespace kel::test
