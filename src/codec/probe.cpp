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

Result<ImageProbe> probe_svg(const std::string& path, std::uint64_t size) {
  auto document = read_svg_file(path);
  if (!document) return document.failure();
  auto canvas = measure_svg(*document);
  if (!canvas) return canvas.failure();
  return ImageProbe{"svg", size, canvas->width, canvas->height, 1, true};
}

Result<ImageProbe> probe_heif(const std::string& path, std::uint64_t size) {
  auto heif = decode_heif(path, /*info_only=*/true);
  if (!heif) return heif.failure();
  return ImageProbe{"heif", size, heif->width, heif->height, 1, heif->has_alpha};
}

bool turns_sideways(int orientation) {
  return orientation >= 5 && orientation <= 8;
}

Result<ImageProbe> probe_with_library(const std::string& path, std::uint64_t size,
                                      std::optional<SourceFormat> format) {
  auto opened = open_raster(path, format);
  if (!opened) return opened.failure();
  opened->decoder.reset();
  const bool sideways = turns_sideways(opened->orientation);
  ImageProbe probe;
  probe.format = std::move(opened->format);
  probe.size = size;
  probe.width = sideways ? opened->height : opened->width;
  probe.height = sideways ? opened->width : opened->height;
  probe.pages = opened->is_gif ? count_gif_frames(path) : 1;
  probe.has_alpha = opened->has_alpha;
  return probe;
}

}  // namespace

Result<ImageProbe> probe_image(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return fail(io_error_message(io_error_from_errno(errno)));
  const auto size = static_cast<std::uint64_t>(st.st_size);

  auto sniffed = sniff_format(path);
  if (!sniffed) return sniffed.failure();
  const std::optional<SourceFormat> format = *sniffed;
  if (format == SourceFormat::Svg) return probe_svg(path, size);
  if (format == SourceFormat::Heif) return probe_heif(path, size);
  return probe_with_library(path, size, format);
}

}  // namespace kel
