/*
 * Turns an image file into a DecodedImage. The file's sniffed format chooses the path: the SVG
 * renderer, the HEIF decoder, or a raster decoder opened through open_raster. open_raster is
 * shared with the header probe. It rejects formats that have no decoder and pictures that fail the
 * size check before any pixels are decoded. The reported width and height are the stored ones,
 * before orientation.
 */
#include "codec/decode.hpp"

#include <algorithm>

#include "codec/heif.hpp"
#include "codec/messages.hpp"
#include "codec/raster_decoder.hpp"
#include "codec/svg.hpp"

namespace kel {
namespace {

// Rendered SVG is always reported as one frame with alpha, and its source size is the rendered
// pixel size.
Result<DecodedImage> decode_svg_file(const std::string& path, const std::atomic<bool>* cancel,
                                     SvgRenderer* svg) {
  auto pixels = render_svg_file(path, cancel, svg);
  if (!pixels) return pixels.failure();
  DecodedImage out;
  out.source_width = pixels->width;
  out.source_height = pixels->height;
  out.image = std::move(pixels).value();
  out.format = "svg";
  out.frames = 1;
  out.has_alpha = true;
  return out;
}

Result<DecodedImage> decode_heif_file(const std::string& path) {
  auto heif = decode_heif(path, /*info_only=*/false);
  if (!heif) return heif.failure();
  DecodedImage out;
  out.image = std::move(*heif->pixels);
  out.format = "heif";
  out.source_width = heif->width;
  out.source_height = heif->height;
  out.frames = 1;
  out.has_alpha = heif->has_alpha;
  return out;
}

// `longer_side` 0: the whole picture.
Result<DecodedImage> decode_with_library(const std::string& path,
                                         std::optional<SourceFormat> format,
                                         const std::atomic<bool>* cancel,
                                         std::uint32_t longer_side) {
  auto opened = open_raster(path, format, cancel);
  if (!opened) return opened.failure();
  // This lets the decoder produce a smaller frame, for example a scaled JPEG. The stored width and
  // height recorded by open_raster stay unchanged.
  if (longer_side) opened->decoder->shrink_to_at_least(longer_side);
  auto frame = opened->decoder->decode_rgba8();
  if (!frame) return fail(humanize_error(frame.error()));
  // The decoder is dropped once its frame is taken, before orientation and RGBA conversion work on
  // the pixels.
  opened->decoder.reset();

  DecodedImage out;
  // GIF frames are counted on a second, separate pass over the file by path.
  out.frames = opened->is_gif ? count_gif_frames(path) : 1;
  out.image = to_rgba(apply_orientation(std::move(frame).value(), opened->orientation));
  out.format = std::move(opened->format);
  out.source_width = opened->width;
  out.source_height = opened->height;
  out.has_alpha = opened->has_alpha;
  return out;
}

}  // namespace

Result<OpenedRaster> open_raster(const std::string& path, std::optional<SourceFormat> format,
                                 const std::atomic<bool>* cancel) {
  auto reader = open_image_reader(path, format);
  if (!reader) return reader.failure();
  OpenedRaster opened;
  // The name comes from the reader's format, or from the path when the reader reports none.
  opened.format = source_format_name(library_format_name(reader->format), path);
  opened.is_gif = reader->format == LibraryFormat::Gif;
  // The library's own text for these is English.
  if (reader->format && !has_decoder(*reader->format)) {
    return fail(std::string(msg::kNoDecoder));
  }

  auto decoder = open_decoder(std::move(reader).value(), cancel);
  if (!decoder) return fail(humanize_error(decoder.error()));
  opened.decoder = std::move(decoder).value();
  opened.width = opened.decoder->width();
  opened.height = opened.decoder->height();
  // The size check runs before the caller can decode anything, so oversized headers fail early.
  if (auto checked = check_dimensions(opened.width, opened.height); !checked) {
    return checked.failure();
  }
  const Result<int> orientation = opened.decoder->orientation();
  // An unreadable orientation is not an error: it falls back to 1, meaning no transform.
  opened.orientation = orientation ? *orientation : 1;
  opened.has_alpha = color_type_has_alpha(opened.decoder->color_type());
  return opened;
}

std::string_view library_format_name(std::optional<LibraryFormat> format) {
  if (!format) return "";
  switch (*format) {
    case LibraryFormat::Png:
      return "png";
    case LibraryFormat::Jpeg:
      return "jpeg";
    case LibraryFormat::Gif:
      return "gif";
    case LibraryFormat::WebP:
      return "webp";
    case LibraryFormat::Tiff:
      return "tiff";
    case LibraryFormat::Bmp:
      return "bmp";
    case LibraryFormat::Avif:
      return "avif";
    default:
      return "";
  }
}

namespace {

Result<DecodedImage> decode_file(const std::string& path, const std::atomic<bool>* cancel,
                                 SvgRenderer* svg, std::uint32_t longer_side) {
  // An unrecognised format passes on as an empty optional, and the raster reader then decides.
  auto sniffed = sniff_format(path);
  if (!sniffed) return sniffed.failure();
  const std::optional<SourceFormat> format = *sniffed;
  // SVG and HEIF ignore `longer_side`; only the raster path can decode smaller.
  if (format == SourceFormat::Svg) return decode_svg_file(path, cancel, svg);
  if (format == SourceFormat::Heif) return decode_heif_file(path);
  return decode_with_library(path, format, cancel, longer_side);
}

}  // namespace

Result<DecodedImage> decode_image(const std::string& path, const std::atomic<bool>* cancel,
                                  SvgRenderer* svg) {
  return decode_file(path, cancel, svg, 0);
}

Result<DecodedImage> decode_image_at_least(const std::string& path, std::uint32_t longer_side) {
  // A `longer_side` of 0 becomes 1, so this call never takes the whole-picture path that 0 selects
  // in decode_with_library.
  return decode_file(path, nullptr, nullptr, std::max<std::uint32_t>(longer_side, 1));
}

}  // namespace kel
