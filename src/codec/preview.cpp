/*
 * Makes a preview data URL. The file is decoded at a size no smaller than the target, shrunk with
 * Lanczos3 only when preview_size gives a different size, then encoded as lossy WebP and
 * base64-encoded. preview_size scales both sides by one ratio, so the aspect is kept.
 */
#include "codec/preview.hpp"

#include <algorithm>
#include <cmath>

#include "codec/base64.hpp"
#include "codec/decode.hpp"
#include "codec/encode_webp.hpp"
#include "codec/resample.hpp"

namespace kel {
namespace {

constexpr std::uint8_t kPreviewQuality = 82;

// Rounds halves away from zero, at least 1, within 32 bits.
std::uint32_t scaled_side(std::uint32_t side, double ratio) {
  const double v = std::round(static_cast<double>(side) * ratio);
  // The lower bound keeps a thin side at one pixel. A 10000×1 image fit to 512 has ratio 0.0512,
  // and its height rounds 0.05 to 0, which is then raised to 1.
  return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4294967295.0));
}

}  // namespace

PreviewSize preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side) {
  const std::uint32_t m = std::max<std::uint32_t>(max_side, 1);
  if (width <= m && height <= m) return {width, height};
  // The smaller ratio makes both sides fit. 4000×3000 with max_side 512 gives 0.128, so 512×384.
  const double ratio = std::min(static_cast<double>(m) / width, static_cast<double>(m) / height);
  return {scaled_side(width, ratio), scaled_side(height, ratio)};
}

Result<std::string> make_preview(const std::string& path, std::uint32_t max_side) {
  auto decoded = decode_image_at_least(path, max_side);
  if (!decoded) return decoded.failure();
  RgbaBuffer image = std::move(decoded->image);
  const PreviewSize size = preview_size(image.width, image.height, max_side);
  if (size.width != image.width || size.height != image.height) {
    image = resize_lanczos3(image, size.width, size.height);
  }
  auto webp = encode_webp(image, kPreviewQuality, false);
  if (!webp) return webp.failure();
  return "data:image/webp;base64," + base64_encode(*webp);
}

}  // namespace kel
