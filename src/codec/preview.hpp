#pragma once
// The WebP data URL the front end shows for a file (thumbnails, compare view).
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace kel {

// Size of an image shrunk to fit a square of `max_side` (0 taken as 1); never enlarged.
struct PreviewSize {
  std::uint32_t width;
  std::uint32_t height;
};
PreviewSize preview_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_side);

// "data:image/webp;base64,..." of the decoded file, shrunk with Lanczos3 and encoded as lossy
// WebP at quality 82; the decoding failure's message otherwise. A large JPEG is decoded at the
// smallest of its reduced sizes that still covers the preview: a camera photo's thumbnail takes a
// fraction of a whole decoding.
Result<std::string> make_preview(const std::string& path, std::uint32_t max_side);

}  // namespace kel
