/*
 * Reads an image's format, size and alpha without decoding its pixels. read_image_header sniffs
 * the format and sends SVG to measure_svg_file and HEIF to an info-only decode_heif. Everything
 * else goes to open_raster, whose decoder is released at once. probe_image adds the file's byte
 * size from stat and a frame count for GIFs.
 */
#include "codec/probe.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "codec/decode.hpp"
#include "codec/format.hpp"
#include "codec/heif.hpp"
#include "codec/image.hpp"
#include "codec/messages.hpp"
#include "codec/raster_decoder.hpp"
#include "codec/svg.hpp"

namespace kel {
namespace {

Result<ImageHeader> svg_header(const std::string& path, const std::atomic<bool>* cancel,
                               SvgRenderer* svg) {
  auto canvas = measure_svg_file(path, cancel, svg);
  if (!canvas) return canvas.failure();
  // Multiplied in 64 bits so that a large canvas cannot wrap.
  const std::uint64_t pixels = std::uint64_t{canvas->width} * canvas->height;
  return ImageHeader{"svg",          canvas->width, canvas->height, canvas->width,
                     canvas->height, false,         true,           pixels};
}

Result<ImageHeader> heif_header(const std::string& path) {
  auto heif = decode_heif(path, /*info_only=*/true);
  if (!heif) return heif.failure();
  return ImageHeader{"heif",       heif->width, heif->height,    heif->width,
                     heif->height, false,       heif->has_alpha, heif->built_pixels};
}

// Orientations 5 to 8 include a quarter turn, so the shown sides swap. A stored 4000×3000 photo
// with orientation 6 reports 3000×4000.
bool turns_sideways(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

Result<ImageHeader> library_header(const std::string& path, std::optional<SourceFormat> format) {
  auto opened = open_raster(path, format);
  if (!opened) return opened.failure();
  // Only the header fields are needed, so the decoder is freed before anything else.
  opened->decoder.reset();
  const bool sideways = turns_sideways(opened->orientation);
  ImageHeader header;
  header.format = std::move(opened->format);
  header.stored_width = opened->width;
  header.stored_height = opened->height;
  header.width = sideways ? opened->height : opened->width;
  header.height = sideways ? opened->width : opened->height;
  header.is_gif = opened->is_gif;
  header.has_alpha = opened->has_alpha;
  // Counted from the stored sides, which give the same product as the turned ones.
  header.decoded_pixels = std::uint64_t{opened->width} * opened->height;
  return header;
}

}  // namespace

Result<ImageHeader> read_image_header(const std::string& path, const std::atomic<bool>* cancel,
                                      SvgRenderer* svg) {
  auto sniffed = sniff_format(path);
  if (!sniffed) return sniffed.failure();
  // An unrecognised file leaves this empty and goes to open_raster without a format hint.
  const std::optional<SourceFormat> format = *sniffed;
  if (format == SourceFormat::Svg) return svg_header(path, cancel, svg);
  if (format == SourceFormat::Heif) return heif_header(path);
  return library_header(path, format);
}

Result<ImageProbe> probe_image(const std::string& path, SvgRenderer* svg) {
  struct stat st;
  // stat comes first, so a missing or unreadable file gives an I/O message from errno rather than
  // a decoding error.
  if (::stat(path.c_str(), &st) != 0) return fail(io_error_message(io_error_from_errno(errno)));

  // Probing passes no cancel flag, so an SVG measure here runs to the end.
  auto header = read_image_header(path, nullptr, svg);
  if (!header) return header.failure();
  ImageProbe probe;
  probe.format = std::move(header->format);
  probe.size = static_cast<std::uint64_t>(st.st_size);
  probe.width = header->width;
  probe.height = header->height;
  probe.pages = header->is_gif ? count_gif_frames(path) : 1;
  probe.has_alpha = header->has_alpha;
  return probe;
}

}  // namespace kel
