/*
 * Decides what kind of image a file holds and which raster-library decoder will read it.
 * sniff_format reads the first 1024 bytes and tries, in order, the ftyp brands, the signature
 * table and an SVG text test, and then falls back to the extension. open_image_reader opens the
 * file for decoding and fixes its library format from the caller's format, the extension or the
 * first 16 bytes, then rewinds the file. to_source and to_library convert between the two enums,
 * and to_source maps only the seven formats that both of them name.
 */
#include "codec/format.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/path_identity.hpp"
#include "base/text.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// Compared as exact four-character strings with the major and compatible brands of an ftyp box.
constexpr std::array<std::string_view, 10> kHeifBrands = {"mif1", "msf1", "heic", "heix", "heim",
                                                          "heis", "hevc", "hevx", "avci", "avcs"};
constexpr std::array<std::string_view, 2> kAvifBrands = {"avif", "avis"};

template <std::size_t N>
bool brand_in(std::string_view brand, const std::array<std::string_view, N>& set) {
  for (std::string_view b : set) {
    if (b == brand) return true;
  }
  return false;
}

struct Signature {
  std::string_view bytes;
  std::string_view mask;  // '\0' = any byte; empty = exact
  LibraryFormat format;
};

using namespace std::string_view_literals;

// Entries are tried from top to bottom and the first match wins, so a new entry must go where no
// earlier entry already matches its files. Each masked entry has a mask exactly as long as its
// bytes, because matches indexes both with the same position.
const std::array<Signature, 22> kSignatures = {{
    {"\x89PNG\r\n\x1a\n"sv, ""sv, LibraryFormat::Png},
    {"\xff\xd8\xff"sv, ""sv, LibraryFormat::Jpeg},
    {"GIF89a"sv, ""sv, LibraryFormat::Gif},
    {"GIF87a"sv, ""sv, LibraryFormat::Gif},
    {"RIFF\0\0\0\0WEBP"sv, "\xff\xff\xff\xff\0\0\0\0\xff\xff\xff\xff"sv, LibraryFormat::WebP},
    {"MM\x00\x2a"sv, ""sv, LibraryFormat::Tiff},
    {"II\x2a\x00"sv, ""sv, LibraryFormat::Tiff},
    {"DDS "sv, ""sv, LibraryFormat::Dds},
    {"BM"sv, ""sv, LibraryFormat::Bmp},
    {"\0\0\1\0"sv, ""sv, LibraryFormat::Ico},
    {"#?RADIANCE"sv, ""sv, LibraryFormat::Hdr},
    {"\0\0\0\0ftypavif"sv, "\xff\xff\0\0\xff\xff\xff\xff\xff\xff\xff\xff"sv, LibraryFormat::Avif},
    {"\x76\x2f\x31\x01"sv, ""sv, LibraryFormat::OpenExr},
    {"qoif"sv, ""sv, LibraryFormat::Qoi},
    {"P1"sv, ""sv, LibraryFormat::Pnm},
    {"P2"sv, ""sv, LibraryFormat::Pnm},
    {"P3"sv, ""sv, LibraryFormat::Pnm},
    {"P4"sv, ""sv, LibraryFormat::Pnm},
    {"P5"sv, ""sv, LibraryFormat::Pnm},
    {"P6"sv, ""sv, LibraryFormat::Pnm},
    {"P7"sv, ""sv, LibraryFormat::Pnm},
    {"farbfeld"sv, ""sv, LibraryFormat::Farbfeld},
}};

// Only the signature's length is compared, and any bytes after it are ignored. Input shorter than
// the signature never matches, so an empty span matches nothing. Both sides are ANDed with the
// mask byte, so a zero mask byte accepts any value and an empty mask means 0xff.
bool matches(const Signature& sig, std::span<const std::uint8_t> bytes) {
  if (bytes.size() < sig.bytes.size()) return false;
  for (std::size_t i = 0; i < sig.bytes.size(); ++i) {
    const auto mask = sig.mask.empty() ? 0xff : static_cast<std::uint8_t>(sig.mask[i]);
    if ((bytes[i] & mask) != (static_cast<std::uint8_t>(sig.bytes[i]) & mask)) return false;
  }
  return true;
}

// Dds, Ico, Hdr, OpenExr, Qoi, Pnm and Farbfeld give nullopt, which sends sniff_format on to its
// SVG and extension tests.
std::optional<SourceFormat> to_source(LibraryFormat f) {
  switch (f) {
    case LibraryFormat::Png:
      return SourceFormat::Png;
    case LibraryFormat::Jpeg:
      return SourceFormat::Jpeg;
    case LibraryFormat::Gif:
      return SourceFormat::Gif;
    case LibraryFormat::WebP:
      return SourceFormat::WebP;
    case LibraryFormat::Tiff:
      return SourceFormat::Tiff;
    case LibraryFormat::Bmp:
      return SourceFormat::Bmp;
    case LibraryFormat::Avif:
      return SourceFormat::Avif;
    default:
      return std::nullopt;
  }
}

// Avif and every value without its own case, Heif and Svg included, map to Avif. open_image_reader
// never passes Heif or Svg here.
LibraryFormat to_library(SourceFormat f) {
  switch (f) {
    case SourceFormat::Png:
      return LibraryFormat::Png;
    case SourceFormat::Jpeg:
      return LibraryFormat::Jpeg;
    case SourceFormat::Gif:
      return LibraryFormat::Gif;
    case SourceFormat::WebP:
      return LibraryFormat::WebP;
    case SourceFormat::Tiff:
      return LibraryFormat::Tiff;
    case SourceFormat::Bmp:
      return LibraryFormat::Bmp;
    default:
      return LibraryFormat::Avif;
  }
}

// Reads the ftyp box that sniff_format found at offset 4. Bytes 0 to 3 hold the big-endian box
// size, the major brand is at 8, and compatible brands follow every four bytes from 16. Bytes 12
// to 15 are skipped.
std::optional<SourceFormat> brand_step(std::span<const std::uint8_t> b) {
  if (b.size() < 16) return std::nullopt;
  const std::uint32_t size = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                             (std::uint32_t{b[2]} << 8) | std::uint32_t{b[3]};
  // The brand list stops at the declared box size, but never before 16 and never past the bytes
  // read. Example: size 24 in a 1024-byte buffer gives end 24 and brands at 8, 16 and 20. Size 0
  // gives end 16, so only the major brand. Size 5000 is cut to 1024.
  const std::size_t end = std::min<std::size_t>(std::max<std::uint32_t>(size, 16), b.size());
  const auto brand_at = [&](std::size_t off) {
    return std::string_view(reinterpret_cast<const char*>(b.data()) + off, 4);
  };
  std::vector<std::string_view> brands{brand_at(8)};
  for (std::size_t off = 16; off + 4 <= end; off += 4) brands.push_back(brand_at(off));
  // The order decides files with mixed brands: an avif major brand wins first, then any HEIF brand
  // in any position, then an avif compatible brand. So a major brand of mif1 with a compatible
  // avif gives Heif.
  if (brand_in(brands[0], kAvifBrands)) return SourceFormat::Avif;
  for (std::string_view brand : brands) {
    if (brand_in(brand, kHeifBrands)) return SourceFormat::Heif;
  }
  for (std::string_view brand : brands) {
    if (brand_in(brand, kAvifBrands)) return SourceFormat::Avif;
  }
  return std::nullopt;
}

// After dropping a three-byte prefix if present, repairing the UTF-8, trimming leading space and
// lowercasing, the text must begin with <svg, or begin with <?xml and contain <svg somewhere in
// the given bytes.
bool text_is_svg(std::span<const std::uint8_t> b) {
  std::string_view raw(reinterpret_cast<const char*>(b.data()), b.size());
  if (raw.starts_with("\xEF\xBB\xBF")) raw.remove_prefix(3);
  const std::string text = ascii_lower(trim_leading_unicode_space(to_valid_utf8(raw)));
  if (text.starts_with("<svg")) return true;
  return text.size() > 4 && text.starts_with("<?xml") && text.find("<svg") != std::string::npos;
}

}  // namespace

std::string_view format_name(SourceFormat format) {
  switch (format) {
    case SourceFormat::Png:
      return "png";
    case SourceFormat::Jpeg:
      return "jpeg";
    case SourceFormat::Gif:
      return "gif";
    case SourceFormat::WebP:
      return "webp";
    case SourceFormat::Tiff:
      return "tiff";
    case SourceFormat::Bmp:
      return "bmp";
    case SourceFormat::Avif:
      return "avif";
    case SourceFormat::Heif:
      return "heif";
    case SourceFormat::Svg:
      return "svg";
  }
  return "";
}

std::string_view library_format_display_name(LibraryFormat format) {
  switch (format) {
    case LibraryFormat::Png:
      return "Png";
    case LibraryFormat::Jpeg:
      return "Jpeg";
    case LibraryFormat::Gif:
      return "Gif";
    case LibraryFormat::WebP:
      return "WebP";
    case LibraryFormat::Tiff:
      return "Tiff";
    case LibraryFormat::Dds:
      return "Dds";
    case LibraryFormat::Bmp:
      return "Bmp";
    case LibraryFormat::Ico:
      return "Ico";
    case LibraryFormat::Hdr:
      return "Hdr";
    case LibraryFormat::Avif:
      return "Avif";
    case LibraryFormat::OpenExr:
      return "OpenExr";
    case LibraryFormat::Qoi:
      return "Qoi";
    case LibraryFormat::Pnm:
      return "Pnm";
    case LibraryFormat::Farbfeld:
      return "Farbfeld";
  }
  return "";
}

std::optional<LibraryFormat> guess_library_format(std::span<const std::uint8_t> bytes) {
  for (const Signature& sig : kSignatures) {
    if (matches(sig, bytes)) return sig.format;
  }
  return std::nullopt;
}

// Succeeds with nullopt when no test recognizes the file; it fails only when opening or reading
// fails.
Result<std::optional<SourceFormat>> sniff_format(const std::string& path) {
  auto opened = open_for_read(path);
  if (auto* error = std::get_if<IoError>(&opened)) return fail(io_error_message(*error));
  std::array<std::uint8_t, 1024> buffer{};
  const std::size_t n =
      std::fread(buffer.data(), 1, buffer.size(), std::get<UniqueFile>(opened).get());
  // A short count on its own is a normal end of file. Only the stream's error flag turns it into a
  // failure, and an errno of zero is reported as EIO.
  if (n < buffer.size() && std::ferror(std::get<UniqueFile>(opened).get())) {
    return fail(io_error_message(io_error_from_errno(errno ? errno : EIO)));
  }
  // The file is closed here because only the buffered head is examined from now on.
  std::get<UniqueFile>(opened).reset();
  const std::span<const std::uint8_t> bytes(buffer.data(), n);

  // Twelve bytes are enough to see the ftyp tag, but brand_step needs 16, so a file of 12 to 15
  // bytes falls through to the signature table.
  if (n >= 12 && std::memcmp(buffer.data() + 4, "ftyp", 4) == 0) {
    if (auto by_brand = brand_step(bytes)) return std::optional<SourceFormat>(by_brand);
  }
  // A match on a format that has no SourceFormat does not end the search. Example: a file with the
  // Qoi signature named x.png fails the SVG test and then gets Png from its extension.
  if (auto guessed = guess_library_format(bytes)) {
    if (auto source = to_source(*guessed)) return std::optional<SourceFormat>(source);
  }
  if (text_is_svg(bytes)) return std::optional<SourceFormat>(SourceFormat::Svg);

  // heic, heif and svg are checked here because format_from_extension knows only the seven library
  // formats.
  const std::string ext = lower_extension(path);
  if (ext == "heic" || ext == "heif") return std::optional<SourceFormat>(SourceFormat::Heif);
  if (ext == "svg") return std::optional<SourceFormat>(SourceFormat::Svg);
  return format_from_extension(path);
}

std::optional<SourceFormat> format_from_extension(std::string_view path) {
  const std::string ext = lower_extension(path);
  if (ext == "jpg" || ext == "jpeg" || ext == "jpe" || ext == "jfif") return SourceFormat::Jpeg;
  if (ext == "png") return SourceFormat::Png;
  if (ext == "gif") return SourceFormat::Gif;
  if (ext == "tif" || ext == "tiff") return SourceFormat::Tiff;
  if (ext == "bmp") return SourceFormat::Bmp;
  if (ext == "webp") return SourceFormat::WebP;
  if (ext == "avif") return SourceFormat::Avif;
  return std::nullopt;
}

// Unknown names are returned lowercased instead of refused, so "WebP" gives "webp".
std::string canonical_format_name(std::string_view text) {
  std::string lower = ascii_lower(text);
  if (lower == "jpeg" || lower == "jfif" || lower == "jpg" || lower == "jpe") return "jpeg";
  if (lower == "tif" || lower == "tiff") return "tiff";
  if (lower == "heic" || lower == "heif") return "heif";
  return lower;
}

// An empty name takes the canonical form of the extension. A name that is exactly heif or avif is
// settled by the extension: avif only when the extension is avif, otherwise heif. This comparison
// comes before lowercasing, so HEIF goes through canonical_format_name and becomes heif.
std::string source_format_name(std::string_view name, std::string_view path) {
  if (name.empty()) return canonical_format_name(lower_extension(path));
  if (name == "heif" || name == "avif") return lower_extension(path) == "avif" ? "avif" : "heif";
  return canonical_format_name(name);
}

// The reader owns the open stream. Its format stays nullopt when neither the given format, the
// extension nor the first 16 bytes decide it.
Result<ImageReader> open_image_reader(const std::string& path, std::optional<SourceFormat> format) {
  auto opened = open_for_read(path);
  if (auto* error = std::get_if<IoError>(&opened)) return fail(io_error_message(*error));
  ImageReader reader{path, std::move(std::get<UniqueFile>(opened)), std::nullopt};
  std::setvbuf(reader.file.get(), nullptr, _IOFBF, 8192);
  // A caller format of Svg or Heif counts as none here, so the extension decides instead.
  if (format && *format != SourceFormat::Svg && *format != SourceFormat::Heif) {
    reader.format = to_library(*format);
  } else if (auto by_ext = format_from_extension(path)) {
    reader.format = to_library(*by_ext);
  } else {
    std::array<std::uint8_t, 16> head{};
    const std::size_t n = std::fread(head.data(), 1, head.size(), reader.file.get());
    if (n < head.size() && std::ferror(reader.file.get())) {
      return fail(humanize_error(io_error_from_errno(errno ? errno : EIO).text));
    }
    // Rewinds so that the decoder reads from the first byte and not from after the 16 sniffed
    // bytes.
    std::rewind(reader.file.get());
    reader.format = guess_library_format(std::span<const std::uint8_t>(head.data(), n));
  }
  return reader;
}

}  // namespace kel
