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
  auto reader = open_image_reader(path, format);
  if (!reader) return reader.failure();
  const std::optional<LibraryFormat> library_format = reader->format;
  const bool is_gif = library_format == LibraryFormat::Gif;

  auto opened = open_decoder(std::move(reader).value());
  if (!opened) return fail(humanize_error(opened.error()));
  std::unique_ptr<RasterDecoder> decoder = std::move(opened).value();

  const std::uint32_t w = decoder->width();
  const std::uint32_t h = decoder->height();
  if (auto checked = check_dimensions(w, h); !checked) return checked.failure();
  const Result<int> orientation = decoder->orientation();
  const bool sideways = orientation && turns_sideways(*orientation);
  const bool has_alpha = color_type_has_alpha(decoder->color_type());
  decoder.reset();

  ImageProbe probe;
  probe.format = source_format_name(library_format_name(library_format), path);
  probe.size = size;
  probe.width = sideways ? h : w;
  probe.height = sideways ? w : h;
  probe.pages = is_gif ? count_gif_frames(path) : 1;
  probe.has_alpha = has_alpha;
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
