#include "codec/encode_jpeg.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <new>

#include "codec/encode.hpp"
#include "codec/jpeg/color.hpp"
#include "codec/jpeg/quant_tables.hpp"
#include "codec/jpeg/quantize.hpp"
#include "codec/jpeg/scan_cost.hpp"
#include "codec/jpeg/scans.hpp"
#include "codec/jpeg/techniques.hpp"
#include "codec/jpeg/writer.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

jpeg::QuantTables tables_for(std::uint8_t quality, bool full_chroma,
                             const JpegTechniques& techniques) {
  jpeg::QuantTables tables = jpeg::quant_tables(quality);
  if (techniques.luma_table || techniques.chroma_table) {
    const jpeg::QuantTables own = jpeg::perceptual_tables(quality, full_chroma);
    if (techniques.luma_table) tables.luma = own.luma;
    if (techniques.chroma_table) tables.chroma = own.chroma;
  }
  if (techniques.fine_dc) {
    jpeg::refine_dc(tables.luma);
    jpeg::refine_dc(tables.chroma);
  }
  return tables;
}

// libjpeg only entropy-codes here: colour conversion, chroma averaging, the transform and the
// choice of every quantised value are ours, and the coefficients go in through
// jpeg_write_coefficients. `taken`, when given, is the image itself, whose pixels are released
// as soon as the coefficients hold the picture; `released` is told then.
Result<std::vector<std::uint8_t>> encode(const RgbaBuffer& image, std::uint8_t quality,
                                         const JpegTechniques& techniques, RgbaBuffer* taken,
                                         const PixelsReleased& released) {
  const bool subsample_chroma = quality < kFullChromaQuality;
  const jpeg::QuantTables tables = tables_for(quality, !subsample_chroma, techniques);
  const jpeg::FrameGeometry frame =
      jpeg::frame_geometry(image.width, image.height, subsample_chroma);

  // The compressor is set up first so that an image JPEG cannot hold fails before any work.
  jpeg::CoefficientWriter writer;
  if (!writer.prepare(frame, tables)) return fail(std::string(msg::kFailed));
  const std::array<jpeg::BlockPlane, 3> blocks = {writer.plane(0), writer.plane(1),
                                                  writer.plane(2)};
  jpeg::YccConverter converter(image, subsample_chroma);
  jpeg::quantize_frame(converter, tables, {techniques.trellis, techniques.deringing}, blocks);
  if (taken) release_pixels(*taken, released);
  // Priced before writing: libjpeg releases the coefficients when it finishes.
  const jpeg::ScanScript scans = techniques.scan_search ? jpeg::search_scans(jpeg::ScanCost(blocks))
                                                        : jpeg::simple_progression();
  std::vector<std::uint8_t> output;
  if (!writer.write(scans, output)) return fail(std::string(msg::kFailed));
  return output;
}

}  // namespace

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBuffer& image, std::uint8_t quality,
                                              const JpegTechniques& techniques) {
  try {
    return encode(image, quality, techniques, nullptr, {});
  } catch (const std::bad_alloc&) {
    return fail(std::string(msg::kFailed));
  }
}

Result<std::vector<std::uint8_t>> encode_jpeg(RgbaBuffer&& image, std::uint8_t quality,
                                              const PixelsReleased& released) {
  try {
    return encode(image, quality, JpegTechniques{}, &image, released);
  } catch (const std::bad_alloc&) {
    return fail(std::string(msg::kFailed));
  }
}

Result<std::vector<std::uint8_t>> encode_jpeg(const RgbaBuffer& image, std::uint8_t quality) {
  return encode_jpeg(image, quality, JpegTechniques{});
}

void flatten_on_white(RgbaBuffer& image) {
  const std::size_t count = std::size_t{image.width} * image.height;
  std::uint8_t* px = image.pixels.data();
  for (std::size_t i = 0; i < count; ++i, px += 4) {
    if (px[3] == 255) continue;  // the formula leaves opaque pixels as they are
    const float a = static_cast<float>(px[3]) / 255.0f;
    for (int c = 0; c < 3; ++c) {
      const float v = static_cast<float>(px[c]) * a + (1.0f - a) * 255.0f;
      px[c] = static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
    }
    px[3] = 255;
  }
}

}  // namespace kel
