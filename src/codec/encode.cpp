/*
 * Picks an encoder by format name after clamping the quality. The const overload copies nothing
 * and reaches every format. The taking overload hands the image to the encoders that can release
 * pixels early, and sends PNG and TIFF back to the const overload.
 */
#include "codec/encode.hpp"

#include <utility>

#include "codec/encode_jpeg.hpp"
#include "codec/encode_webp.hpp"
#include "codec/encoders.hpp"

namespace kel {

// For example, 0 gives 1, 150 gives 100 and 75 stays 75.
std::uint8_t clamp_quality(std::uint8_t quality) {
  if (quality == 0) return 1;
  if (quality > 100) return 100;
  return quality;
}

Result<std::vector<std::uint8_t>> encode_image(const RgbaBuffer& image, std::string_view format,
                                               std::uint8_t quality, bool lossless,
                                               unsigned threads) {
  const std::uint8_t q = clamp_quality(quality);
  if (format == "png") return encode_png(image, q, lossless);
  if (format == "webp") return encode_webp(image, q, lossless);
  if (format == "avif") return encode_avif(image, q, lossless, threads);
  if (format == "tiff") return encode_tiff(image, q, lossless);
  // Any unrecognised name lands here, and `lossless` is ignored for JPEG.
  return encode_jpeg(image, q);
}

Result<std::vector<std::uint8_t>> encode_image(RgbaBuffer&& image, std::string_view format,
                                               std::uint8_t quality, bool lossless,
                                               unsigned threads, const PixelsReleased& released) {
  const std::uint8_t q = clamp_quality(quality);
  if (format == "webp") return encode_webp(std::move(image), q, lossless, released);
  if (format == "avif") return encode_avif(std::move(image), q, lossless, threads, released);
  // No taking PNG or TIFF encoder exists, so `released` is never called for these. std::as_const
  // selects the const overload, so this does not recurse into itself; clamping q a second time
  // leaves it unchanged.
  if (format == "png" || format == "tiff") {
    return encode_image(std::as_const(image), format, q, lossless, threads);
  }
  return encode_jpeg(std::move(image), q, released);
}

}  // namespace kel
