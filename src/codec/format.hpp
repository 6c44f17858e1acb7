#pragma once
// Deciding which decoder gets a file: content first, then the extension.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/file_io.hpp"
#include "base/result.hpp"

namespace kel {

enum class SourceFormat { Png, Jpeg, Gif, WebP, Tiff, Bmp, Avif, Heif, Svg };

// The raster library's own formats, in signature-table terms.
enum class LibraryFormat {
  Png,
  Jpeg,
  Gif,
  WebP,
  Tiff,
  Dds,
  Bmp,
  Ico,
  Hdr,
  Avif,
  OpenExr,
  Qoi,
  Pnm,
  Farbfeld
};

std::string_view format_name(SourceFormat format);

// The library's display name of a format ("Avif", "Ico", ...), as in its error texts.
std::string_view library_format_display_name(LibraryFormat format);

// The signature table, first match deciding.
std::optional<LibraryFormat> guess_library_format(std::span<const std::uint8_t> bytes);

// Content (ftyp brands, signatures, SVG text), then the extension. Fails only on I/O.
Result<std::optional<SourceFormat>> sniff_format(const std::string& path);

// One of the seven library formats, from the lower-cased extension.
std::optional<SourceFormat> format_from_extension(std::string_view path);

std::string canonical_format_name(std::string_view text);
std::string source_format_name(std::string_view name, std::string_view path);

// An open input file with the library format it will be decoded as (possibly none).
struct ImageReader {
  std::string path;
  UniqueFile file;
  std::optional<LibraryFormat> format;
};

inline constexpr std::uint64_t kDecoderAllocationLimit = 512ull * 1024 * 1024;

Result<ImageReader> open_image_reader(const std::string& path, std::optional<SourceFormat> format);

}  // namespace kel
