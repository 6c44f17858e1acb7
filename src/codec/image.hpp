#pragma once
// The one pixel record of the native half and the shared size limit.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/default_init_allocator.hpp"
#include "base/result.hpp"

namespace kel {

// Pixel memory: resize() and the size constructor leave the new bytes unwritten (assign or
// resize with a value where zeros are needed).
using PixelBytes = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

// Tightly packed 8-bit RGBA, rows top to bottom, straight alpha, sRGB.
struct RgbaBuffer {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelBytes pixels;  // width * height * 4 bytes

  std::size_t byte_size() const { return std::size_t{width} * height * 4; }
};

// Told by an encoder that was handed an image once it has released the image's pixels, its own
// form of the picture made: from then on the encoding holds only that form and its own state.
using PixelsReleased = std::function<void()>;

// Frees the image's pixels and tells `released`: the two go together, or the memory accounting
// that listens for the word drifts from what is held.
inline void release_pixels(RgbaBuffer& image, const PixelsReleased& released) {
  PixelBytes().swap(image.pixels);
  if (released) released();
}

struct DecodedImage {
  RgbaBuffer image;                // after the EXIF orientation
  std::string format;              // "png", "jpeg", "gif", "webp", "tiff", "bmp", "heif", "svg"
  std::uint32_t source_width = 0;  // as stored in the file, before orientation
  std::uint32_t source_height = 0;
  std::uint32_t frames = 1;
  bool has_alpha = false;  // the source has an alpha channel
};

// 16,383 x 16,383: the largest width x height that decoding accepts.
inline constexpr std::uint64_t MAX_IMAGE_PIXELS = 268'402'689;

Status check_dimensions(std::uint32_t width, std::uint32_t height);

}  // namespace kel
