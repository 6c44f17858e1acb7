#include "codec/metadata.hpp"

#include <sys/stat.h>

#include <array>
#include <variant>

#include "base/file_io.hpp"
#include "codec/metadata_internal.hpp"

namespace kel {
namespace meta {

bool is_carried_icc_profile(View profile) {
  constexpr std::size_t kHeader = 128;
  return profile.size() >= kHeader && profile.size() <= kMaxIccBytes &&
         read_be32(profile, 0) == profile.size() && has_text_at(profile, 16, "RGB ");
}

}  // namespace meta

namespace {

bool is_webp_file(meta::Source& b) {
  std::array<std::uint8_t, 12> start{};
  return b.read(0, start) && meta::has_text_at(start, 0, "RIFF") &&
         meta::has_text_at(start, 8, "WEBP");
}

meta::SourceMetadata read_source(meta::Source& source) {
  if (is_webp_file(source))
    return meta::read_webp_metadata(source).value_or(meta::SourceMetadata{});
  if (auto jpeg = meta::read_jpeg_metadata(source)) return std::move(*jpeg);
  if (auto png = meta::read_png_metadata(source)) return std::move(*png);
  return {};
}

CarriedMetadata carried(meta::SourceMetadata found) {
  CarriedMetadata out;
  if (found.exif) out.exif = exif_tiff_block(*found.exif);
  if (out.exif) meta::reset_exif_orientation(*out.exif);
  // Every output here holds RGB pixels; a profile for another colour space (CMYK, grey, Lab)
  // would misdescribe them. One that is not whole, or larger than real profiles, is damage or a
  // bomb. Without a profile the picture reads as sRGB.
  if (found.icc && meta::is_carried_icc_profile(*found.icc)) out.icc = std::move(found.icc);
  return out;
}

}  // namespace

CarriedMetadata read_metadata(std::span<const std::uint8_t> source) {
  meta::Source bytes(source);
  return carried(read_source(bytes));
}

CarriedMetadata read_file_metadata(const std::string& path) {
  auto opened = open_input(path);
  const auto* fd = std::get_if<UniqueFd>(&opened);
  struct stat st;
  if (!fd || ::fstat(fd->get(), &st) != 0) return {};
  meta::Source file(fd->get(), static_cast<std::uint64_t>(st.st_size));
  return carried(read_source(file));
}

bool format_carries_metadata(std::string_view format) {
  return format == "jpeg" || format == "png" || format == "webp";
}

std::optional<std::vector<std::uint8_t>> write_metadata(const CarriedMetadata& metadata,
                                                        std::span<const std::uint8_t> encoded) {
  if (!metadata.exif && !metadata.icc) return std::nullopt;
  const meta::NewMetadata written{metadata.exif ? &*metadata.exif : nullptr,
                                  metadata.icc ? &*metadata.icc : nullptr};
  meta::Source output(encoded);
  if (is_webp_file(output)) return meta::rebuild_webp(encoded, written);
  // Anything but JPEG and PNG (AVIF, TIFF) keeps the plain encoding.
  if (auto jpeg = meta::write_jpeg_metadata(encoded, written)) return jpeg;
  return meta::write_png_metadata(encoded, written);
}

std::optional<std::vector<std::uint8_t>> copy_metadata(std::span<const std::uint8_t> source,
                                                       std::span<const std::uint8_t> encoded) {
  return write_metadata(read_metadata(source), encoded);
}

}  // namespace kel
