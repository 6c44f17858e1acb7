/*
 * Turns the resize options into a box, then the box into the size the pixels get. compute_resize
 * picks the box by mode from the oriented image size; resized_pixel_size then uses the box as the
 * size, or fits the image inside it for Fit. Both round sides through dimension, so no side is
 * ever 0.
 */
#include "engine/resize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "codec/image.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// Nearest integer, halves away from zero, then into 1 .. 2^32 - 1.
std::uint32_t dimension(double value) {
  // The clamp to kMax comes before the cast, so the cast never overflows; 0.4 rounds to 0 and
  // comes back as 1.
  constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
  const double rounded = std::round(value);
  if (!(rounded >= 1.0)) return 1;  // also catches NaN
  return static_cast<std::uint32_t>(std::min(rounded, kMax));
}

ResizeOutcome box(ResizeKind kind, double width, double height) {
  return ResizeOutcome{kind, dimension(width), dimension(height)};
}

}  // namespace

ResizeOutcome compute_resize(std::uint32_t width, std::uint32_t height,
                             const ResizeOptions& options) {
  // A disabled resize or a zero side gives the None outcome, so the image keeps its size.
  if (!options.enabled || width == 0 || height == 0) return {};
  const double w = width;
  const double h = height;
  const std::string& mode = options.mode;
  ResizeOutcome outcome;
  if (mode == "width") {
    // With the aspect locked, the other side follows the given one: 4000x3000 at width 1000 gives
    // height 3000*(1000/4000) = 750.
    outcome = options.lockAspect ? box(ResizeKind::Exact, options.width, h * (options.width / w))
                                 : box(ResizeKind::Exact, options.width, h);
  } else if (mode == "height") {
    outcome = options.lockAspect ? box(ResizeKind::Exact, w * (options.height / h), options.height)
                                 : box(ResizeKind::Exact, w, options.height);
  } else if (mode == "exact") {
    // With the aspect locked, the box is only a bound; the fitted size is worked out in
    // resized_pixel_size.
    outcome = box(options.lockAspect ? ResizeKind::Fit : ResizeKind::Exact, options.width,
                  options.height);
  } else if (mode == "percent") {
    outcome = box(ResizeKind::Exact, w * options.percent / 100.0, h * options.percent / 100.0);
  } else if (mode == "longest") {
    // The scale puts the longer side at `longest`: 4000x3000 with longest 1000 gives scale 0.25,
    // so 1000x750.
    const double scale = options.longest / std::max(w, h);
    outcome = box(ResizeKind::Exact, w * scale, h * scale);
  } else {
    return {};
  }
  // The box is dropped only when neither side shrinks; a box that grows one side and shrinks the
  // other still resizes. For Fit, this compares the box, not the fitted size.
  if (options.noUpscale && outcome.width >= width && outcome.height >= height) return {};
  return outcome;
}

Result<PixelSize> resized_pixel_size(const ResizeOutcome& outcome, std::uint32_t width,
                                     std::uint32_t height) {
  PixelSize size{width, height};
  switch (outcome.kind) {
    case ResizeKind::None:
      return size;
    case ResizeKind::Exact:
      size = {std::max<std::uint32_t>(outcome.width, 1),
              std::max<std::uint32_t>(outcome.height, 1)};
      break;
    case ResizeKind::Fit: {
      if (width == 0 || height == 0) return size;
      const double w = width;
      const double h = height;
      // The smaller ratio keeps both sides inside the box: 4000x3000 into 1000x1000 gives
      // min(0.25, 0.333) = 0.25, so 1000x750.
      const double ratio = std::min(outcome.width / w, outcome.height / h);
      size = {dimension(w * ratio), dimension(h * ratio)};
      break;
    }
  }
  // Multiplied in 64 bits, so two large 32-bit sides cannot wrap past the limit.
  if (std::uint64_t{size.width} * size.height > MAX_IMAGE_PIXELS) {
    return fail(std::string(msg::kTooLarge));
  }
  return size;
}

}  // namespace kel
