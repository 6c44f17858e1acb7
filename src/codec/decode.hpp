#pragma once
// Turning one input file into RGBA pixels: SVG, HEIF, or the raster decoders.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "codec/format.hpp"
#include "codec/image.hpp"
#include "codec/raster_decoder.hpp"

namespace kel {

class SvgRenderer;

// `cancel`, when raised, stops the decodings that can take long (drawing an SVG document, the
// scans of a JPEG), which then fail. An SVG document is drawn by `svg`, the worker's renderer,
// or by one started for this call when there is none.
Result<DecodedImage> decode_image(const std::string& path,
                                  const std::atomic<bool>* cancel = nullptr,
                                  SvgRenderer* svg = nullptr);

// decode_image for a picture to be shown no larger than `longer_side` on its longer side: the
// image may come smaller than the file's picture where that takes less work (a large JPEG), but
// never with its longer side below `longer_side`.
Result<DecodedImage> decode_image_at_least(const std::string& path, std::uint32_t longer_side);

// A raster decoder opened on a file whose header passed the size check; shared by decoding
// and the header probe so both fail alike.
struct OpenedRaster {
  std::unique_ptr<RasterDecoder> decoder;
  std::string format;  // source format name ("png", ...), or the extension's
  bool is_gif = false;
  std::uint32_t width = 0;  // as stored, before orientation
  std::uint32_t height = 0;
  int orientation = 1;  // 1 when the file has none or it cannot be read
  bool has_alpha = false;
};

Result<OpenedRaster> open_raster(const std::string& path, std::optional<SourceFormat> format,
                                 const std::atomic<bool>* cancel = nullptr);

// The name a raster reader's format reports ("png" ... "avif"); empty for any other.
std::string_view library_format_name(std::optional<LibraryFormat> format);

}  // namespace kel
