/*
 * Takes pixels from the format decoders and prepares them for the rest of the pipeline. It gives
 * the size in bytes of each colour type, checks every frame buffer against kDecoderAllocationLimit
 * before allocating it, and picks a decoder by library format. It also remaps pixels for an EXIF
 * orientation and scales any colour type to 8-bit RGBA. The default decode_rgba8 runs decode() and
 * then to_rgba, so a decoder that writes only its own colour type still gives Rgba8.
 * apply_orientation and to_rgba both pad a short data buffer with zeros before they read it.
 */
#include "codec/raster_decoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "codec/decoders.hpp"

namespace kel {
namespace {

// The final return covers a value outside the enum, matching the fallback of bytes_per_pixel.
std::size_t channel_count(ColorType type) {
  switch (type) {
    case ColorType::L8:
    case ColorType::L16:
      return 1;
    case ColorType::La8:
    case ColorType::La16:
      return 2;
    case ColorType::Rgb8:
    case ColorType::Rgb16:
    case ColorType::Rgb32F:
      return 3;
    case ColorType::Rgba8:
    case ColorType::Rgba16:
    case ColorType::Rgba32F:
      return 4;
  }
  return 4;
}

std::uint8_t from_u16(const std::uint8_t* sample) {
  std::uint16_t v;
  std::memcpy(&v, sample, sizeof v);
  // Adding 128 before dividing by 257 rounds to the nearest step: 65535 gives 65663 / 257 = 255,
  // and 32896 gives 33024 / 257 = 128.
  return static_cast<std::uint8_t>((std::uint32_t{v} + 128) / 257);
}

std::uint8_t from_f32(const std::uint8_t* sample) {
  float v;
  std::memcpy(&v, sample, sizeof v);
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  // lround rounds halves away from zero, so 0.5 gives 127.5 and then 128.
  return static_cast<std::uint8_t>(std::lround(v * 255.0f));
}

// One sample scaled to 8 bits, whatever the depth of the type.
std::uint8_t sample8(ColorType type, const std::uint8_t* pixel, std::size_t channel) {
  switch (type) {
    case ColorType::L8:
    case ColorType::La8:
    case ColorType::Rgb8:
    case ColorType::Rgba8:
      return pixel[channel];
    case ColorType::L16:
    case ColorType::La16:
    case ColorType::Rgb16:
    case ColorType::Rgba16:
      // The channel index is scaled by the sample width, so channel 2 of Rgb16 starts at byte 4.
      return from_u16(pixel + channel * 2);
    case ColorType::Rgb32F:
    case ColorType::Rgba32F:
      return from_f32(pixel + channel * 4);
  }
  return 0;
}

}  // namespace

bool color_type_has_alpha(ColorType type) {
  switch (type) {
    case ColorType::La8:
    case ColorType::Rgba8:
    case ColorType::La16:
    case ColorType::Rgba16:
    case ColorType::Rgba32F:
      return true;
    default:
      return false;
  }
}

std::size_t bytes_per_pixel(ColorType type) {
  switch (type) {
    case ColorType::L8:
    case ColorType::La8:
    case ColorType::Rgb8:
    case ColorType::Rgba8:
      return channel_count(type);
    case ColorType::L16:
    case ColorType::La16:
    case ColorType::Rgb16:
    case ColorType::Rgba16:
      return channel_count(type) * 2;
    case ColorType::Rgb32F:
    case ColorType::Rgba32F:
      return channel_count(type) * 4;
  }
  return 4;
}

// A zero side fails with the dimensions in the text. The size check runs per row so that no 64-bit
// product can overflow: for example, a width of 10000 in Rgba16 is a row of 80000 bytes, and the
// height may then be at most kDecoderAllocationLimit / 80000.
Status check_frame_allocation(std::uint32_t width, std::uint32_t height, ColorType type) {
  if (width == 0 || height == 0) {
    return fail("Invalid image dimensions " + std::to_string(width) + "x" + std::to_string(height));
  }
  // At most 2^32 * 2^32 * 16 would overflow; compare per row instead.
  const std::uint64_t row = std::uint64_t{width} * bytes_per_pixel(type);
  if (row > kDecoderAllocationLimit || height > kDecoderAllocationLimit / row) {
    return fail(std::string(kMemoryLimitText));
  }
  return success();
}

Result<DecodedFrame> allocate_frame(std::uint32_t width, std::uint32_t height, ColorType type,
                                    FrameFill fill) {
  if (auto checked = check_frame_allocation(width, height, type); !checked) {
    return checked.failure();
  }
  DecodedFrame frame;
  frame.width = width;
  frame.height = height;
  frame.type = type;
  try {
    // This product is already bounded by check_frame_allocation above.
    const std::size_t size = std::size_t{width} * height * bytes_per_pixel(type);
    if (fill == FrameFill::Zeroed) {
      frame.data.assign(size, 0);
    } else {
      frame.data.resize(size);
    }
  } catch (const std::bad_alloc&) {
    return fail(std::string(kMemoryLimitText));
  }
  return frame;
}

Result<DecodedFrame> RasterDecoder::decode_rgba8() {
  auto frame = decode();
  if (!frame) return frame.failure();
  RgbaBuffer rgba = to_rgba(std::move(frame).value());
  return DecodedFrame{rgba.width, rgba.height, ColorType::Rgba8, std::move(rgba.pixels)};
}

bool has_decoder(LibraryFormat format) {
  switch (format) {
    case LibraryFormat::Png:
    case LibraryFormat::Jpeg:
    case LibraryFormat::Gif:
    case LibraryFormat::WebP:
    case LibraryFormat::Tiff:
    case LibraryFormat::Bmp:
      return true;
    default:
      return false;
  }
}

// Of the six decoders, only the JPEG one receives `cancel`.
Result<std::unique_ptr<RasterDecoder>> open_decoder(ImageReader reader,
                                                    const std::atomic<bool>* cancel) {
  if (!reader.format) return fail("The image format could not be determined");
  switch (*reader.format) {
    case LibraryFormat::Png:
      return open_png_decoder(std::move(reader));
    case LibraryFormat::Jpeg:
      return open_jpeg_decoder(std::move(reader), cancel);
    case LibraryFormat::Gif:
      return open_gif_decoder(std::move(reader));
    case LibraryFormat::WebP:
      return open_webp_decoder(std::move(reader));
    case LibraryFormat::Tiff:
      return open_tiff_decoder(std::move(reader));
    case LibraryFormat::Bmp:
      return open_bmp_decoder(std::move(reader));
    default:
      break;
  }
  return fail("The image format " + std::string(library_format_display_name(*reader.format)) +
              " is not supported");
}

// Orientation 1 and any value outside 2..8 return the frame unchanged. For example, orientation 6
// on a 4x2 frame gives a 2x4 frame whose pixel (0,0) is stored pixel (0,1), the bottom-left one,
// which is a quarter turn clockwise.
DecodedFrame apply_orientation(DecodedFrame frame, int orientation) {
  if (orientation < 2 || orientation > 8) return frame;
  const std::size_t bpp = bytes_per_pixel(frame.type);
  const std::size_t w = frame.width;
  const std::size_t h = frame.height;
  frame.data.resize(w * h * bpp, 0);  // a short buffer reads as zeros rather than out of bounds
  const bool swap = orientation >= 5;
  const std::size_t out_w = swap ? h : w;
  const std::size_t out_h = swap ? w : h;
  DecodedFrame out;
  out.width = static_cast<std::uint32_t>(out_w);
  out.height = static_cast<std::uint32_t>(out_h);
  out.type = frame.type;
  // After the resize above this equals w * h * bpp, which is also out_w * out_h * bpp.
  out.data.resize(frame.data.size());
  for (std::size_t y = 0; y < out_h; ++y) {
    for (std::size_t x = 0; x < out_w; ++x) {
      // The stored pixel that is shown at (x, y).
      std::size_t sx = x, sy = y;
      switch (orientation) {
        case 2:
          sx = w - 1 - x;
          break;
        case 3:
          sx = w - 1 - x, sy = h - 1 - y;
          break;
        case 4:
          sy = h - 1 - y;
          break;
        case 5:
          sx = y, sy = x;
          break;
        case 6:
          sx = y, sy = h - 1 - x;
          break;
        case 7:
          sx = w - 1 - y, sy = h - 1 - x;
          break;
        case 8:
          sx = w - 1 - y, sy = x;
          break;
      }
      // Each pixel is copied as bpp raw bytes, so every colour type, including 16-bit and float,
      // keeps its samples unchanged.
      std::memcpy(out.data.data() + (y * out_w + x) * bpp, frame.data.data() + (sy * w + sx) * bpp,
                  bpp);
    }
  }
  return out;
}

// An Rgba8 frame hands over its buffer with no per-pixel work; only its length is corrected.
RgbaBuffer to_rgba(DecodedFrame frame) {
  RgbaBuffer rgba;
  rgba.width = frame.width;
  rgba.height = frame.height;
  const std::size_t count = std::size_t{frame.width} * frame.height;
  if (frame.type == ColorType::Rgba8) {
    rgba.pixels = std::move(frame.data);
    rgba.pixels.resize(count * 4, 0);
    return rgba;
  }
  rgba.pixels.resize(count * 4);
  const std::size_t bpp = bytes_per_pixel(frame.type);
  frame.data.resize(count * bpp, 0);
  const std::size_t channels = channel_count(frame.type);
  // L and La have one or two channels; their first sample is copied into red, green and blue.
  const bool grey = channels <= 2;
  const bool alpha = color_type_has_alpha(frame.type);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* in = frame.data.data() + i * bpp;
    std::uint8_t* out = rgba.pixels.data() + i * 4;
    if (grey) {
      out[0] = out[1] = out[2] = sample8(frame.type, in, 0);
    } else {
      for (std::size_t c = 0; c < 3; ++c) out[c] = sample8(frame.type, in, c);
    }
    // Alpha is always the last channel, index 1 for La and 3 for Rgba; types without alpha get
    // 255.
    out[3] = alpha ? sample8(frame.type, in, channels - 1) : 255;
  }
  return rgba;
}

}  // namespace kel
