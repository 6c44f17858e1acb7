#pragma once
// Whether a decoded image is resized, and to which pixel size.
#include <cstdint>

#include "base/result.hpp"
#include "engine/job_options.hpp"

namespace kel {

enum class ResizeKind {
  None,
  // Scale to exactly the box. The aspect-keeping modes ("width", "height", "percent",
  // "longest") give this too: their box already carries the image's proportions, and
  // fitting into it again could lose a pixel to rounding.
  Exact,
  // Keep the proportions and fit inside the box ("exact" with the aspect locked).
  Fit,
};

struct ResizeOutcome {
  ResizeKind kind = ResizeKind::None;
  std::uint32_t width = 0;  // the box; also what the output name's {width} and {height} show
  std::uint32_t height = 0;

  bool resizes() const { return kind != ResizeKind::None; }
  bool operator==(const ResizeOutcome&) const = default;
};

struct PixelSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelSize&) const = default;
};

// `width` and `height` are those of the decoded pixels, after the EXIF orientation.
ResizeOutcome compute_resize(std::uint32_t width, std::uint32_t height,
                             const ResizeOptions& options);

// The size the pixels get; the image's own size when nothing is resized. A result past the
// pixel limit fails with the size message.
Result<PixelSize> resized_pixel_size(const ResizeOutcome& outcome, std::uint32_t width,
                                     std::uint32_t height);

}  // namespace kel
