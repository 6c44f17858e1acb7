#include "codec/metadata.hpp"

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

using meta::Bytes;
using meta::View;

bool is_webp_file(View b) {
  return meta::has_text_at(b, 0, "RIFF") && meta::has_text_at(b, 8, "WEBP");
}

const WebpChunk* first_webp_chunk(const std::vector<WebpChunk>& chunks, std::string_view code) {
  for (const auto& c : chunks) {
    if (std::string_view(reinterpret_cast<const char*>(c.code.data()), 4) == code) return &c;
  }
  return nullptr;
}

meta::SourceMetadata read_source(View source) {
  meta::SourceMetadata found;
  if (is_webp_file(source)) {
    const auto chunks = read_webp_chunks(source);
    if (!chunks) return found;
    if (const auto* c = first_webp_chunk(*chunks, "EXIF")) found.exif = c->data;
    if (const auto* c = first_webp_chunk(*chunks, "ICCP")) found.icc = c->data;
    return found;
  }
  if (auto jpeg = meta::read_jpeg_metadata(source)) return std::move(*jpeg);
  if (auto png = meta::read_png_metadata(source)) return std::move(*png);
  return found;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> copy_metadata(std::span<const std::uint8_t> source,
                                                       std::span<const std::uint8_t> encoded) {
  meta::SourceMetadata found = read_source(source);

  std::optional<Bytes> exif;
  if (found.exif) exif = exif_tiff_block(*found.exif);
  if (exif) meta::reset_exif_orientation(*exif);

  // Every output here holds RGB pixels; a profile for another colour space (CMYK, grey, Lab)
  // would misdescribe them. One that is not whole, or larger than real profiles, is damage or a
  // bomb. Without a profile the picture reads as sRGB.
  std::optional<Bytes> icc = std::move(found.icc);
  if (icc && !meta::is_carried_icc_profile(*icc)) icc.reset();

  if (!exif && !icc) return std::nullopt;
  const meta::NewMetadata metadata{exif ? &*exif : nullptr, icc ? &*icc : nullptr};

  if (is_webp_file(encoded)) return meta::rebuild_webp(encoded, metadata);
  // Anything but JPEG and PNG (AVIF, TIFF) keeps the plain encoding.
  if (auto jpeg = meta::write_jpeg_metadata(encoded, metadata)) return jpeg;
  return meta::write_png_metadata(encoded, metadata);
}

}  // namespace kel
