#pragma once
// The raster decoders behind the library path of decoding and probing
// (PNG, JPEG, GIF, WebP, TIFF, BMP). Failure texts here are the decoders' own
// English texts; callers word them for the user with humanize_error.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/result.hpp"
#include "codec/format.hpp"
#include "codec/image.hpp"

namespace kel {

enum class ColorType { L8, La8, Rgb8, Rgba8, L16, La16, Rgb16, Rgba16, Rgb32F, Rgba32F };

bool color_type_has_alpha(ColorType type);
std::size_t bytes_per_pixel(ColorType type);

// Pixels in the decoder's own colour type; 16-bit samples in native byte order.
struct DecodedFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorType type = ColorType::Rgba8;
  PixelBytes data;
};

class RasterDecoder {
 public:
  virtual ~RasterDecoder() = default;
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  virtual ColorType color_type() const = 0;
  // EXIF orientation 1..8 from the file's metadata; a failure when there is none or it is bad.
  virtual Result<int> orientation() = 0;
  // Decodes the first frame; called at most once, and never together with decode_rgba8.
  virtual Result<DecodedFrame> decode() = 0;
  // The first frame as Rgba8, the pixels to_rgba makes of decode(). Decoders that can write
  // RGBA themselves do so, without a frame in their own colour type beside it.
  virtual Result<DecodedFrame> decode_rgba8();
  // Lets the decoding give a smaller picture, whose longer side is still at least
  // `longer_side`, where the format leaves out the detail for less work than a whole decoding:
  // a JPEG comes at a half, a quarter or an eighth of its size. Other formats decode whole.
  virtual void shrink_to_at_least(std::uint32_t /*longer_side*/) {}
};

// Whether the format is one of the six with a decoder here.
bool has_decoder(LibraryFormat format);

// Opens the decoder for the reader's format. Texts on failure:
// "The image format could not be determined", "The image format {Name} is not supported",
// or the decoder's own header error. The decoder keeps the reader's file. A raised `cancel` makes
// a long decode fail with "处理失败".
Result<std::unique_ptr<RasterDecoder>> open_decoder(ImageReader reader,
                                                    const std::atomic<bool>* cancel = nullptr);

// Rotates/flips for an EXIF orientation (5..8 exchange the sides).
DecodedFrame apply_orientation(DecodedFrame frame, int orientation);

// Grey spread to RGB, missing alpha 255, 16-bit and float scaled to 8 bits.
RgbaBuffer to_rgba(DecodedFrame frame);

// Number of frames of a GIF file, at least 1; never fails.
std::uint32_t count_gif_frames(const std::string& path);

}  // namespace kel
