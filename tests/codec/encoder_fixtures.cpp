/*
 * Provides shared helpers for the encoder tests. It makes deterministic synthetic images and
 * measures per-channel colour error. It wraps libjpeg, libpng and libwebp to turn encoded bytes
 * back into RGBA plus format details. It also reads big- and little-endian fields and lists PNG
 * chunks. read_jpeg sets ok from the whole decode; read_png and read_webp return early, setting ok
 * to true only after a full decode. Callers should check ok before using rgba.
 */
#include "codec/encoder_fixtures.hpp"

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "codec/jpeg/jump_error.hpp"

namespace kel::test {

// The fixed seed 12345 makes every call with the same arguments return identical pixels.
RgbaBuffer photo_like(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 0)};
  std::uint32_t seed = 12345;
  std::uint8_t* px = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
      seed = seed * 1664525u + 1013904223u;
      // The top 3 bits of the linear congruential state give noise in the range -4..3.
      const int noise = static_cast<int>(seed >> 29) - 4;
      // fx and fy run from 0 up to just under 1, giving smooth gradients plus a sine ripple.
      const double fx = static_cast<double>(x) / width, fy = static_cast<double>(y) / height;
      const double wave = std::sin(fx * 9.0 + fy * 4.0);
      auto channel = [&](double v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
      };
      px[0] = channel(40 + 180 * fx + 20 * wave);
      px[1] = channel(60 + 150 * fy - 30 * wave);
      px[2] = channel(200 - 120 * fx * fy + 25 * wave);
      // Alpha ramps diagonally. For 37×23, the top-left is 0 and the bottom-right is 255 * 58 / 60
      // = 246 in integer arithmetic.
      px[3] = with_alpha ? static_cast<std::uint8_t>(255 * (x + y) / (width + height)) : 255;
    }
  }
  return image;
}

RgbaBuffer solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a) {
  RgbaBuffer image{width, height, {}};
  image.pixels.reserve(std::size_t{width} * height * 4);
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    image.pixels.insert(image.pixels.end(), {r, g, b, a});
  }
  return image;
}

RgbaBuffer many_colours(std::uint32_t width, std::uint32_t height) {
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 0)};
  for (std::size_t i = 0; i < std::size_t{width} * height; ++i) {
    // The top three bytes of the wrapped product become R, G and B, so neighbouring pixels get
    // unrelated colours.
    const std::uint32_t c = static_cast<std::uint32_t>(i) * 2654435761u;  // scatter the colours
    image.pixels[i * 4 + 0] = static_cast<std::uint8_t>(c >> 24);
    image.pixels[i * 4 + 1] = static_cast<std::uint8_t>(c >> 16);
    image.pixels[i * 4 + 2] = static_cast<std::uint8_t>(c >> 8);
    image.pixels[i * 4 + 3] = 255;
  }
  return image;
}

// Compares only the overlapping length and skips every fourth byte (alpha). For example, expected
// {10,20,30,255} against actual {12,20,27,0} gives max 3 and mean 5/3. With nothing compared, mean
// is 0.
ColourError rgb_error(std::span<const std::uint8_t> expected_rgba,
                      std::span<const std::uint8_t> actual_rgba) {
  ColourError error;
  const std::size_t size = std::min(expected_rgba.size(), actual_rgba.size());
  long long sum = 0, count = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (i % 4 == 3) continue;
    const int d = std::abs(int{expected_rgba[i]} - int{actual_rgba[i]});
    error.max = std::max(error.max, d);
    sum += d;
    ++count;
  }
  error.mean = count ? static_cast<double>(sum) / count : 0;
  return error;
}

namespace {

// cinfo.err is set before setjmp and jpeg_create_decompress. When control comes back through
// error.jump, setjmp returns nonzero and the function reports false.
bool decode_jpeg(jpeg_decompress_struct& cinfo, jpeg::JumpErrorManager& error,
                 const std::vector<std::uint8_t>& bytes, JpegInfo& info,
                 std::vector<std::uint8_t>& rgb) {
  cinfo.err = jpeg::jump_on_error(error);
  if (setjmp(error.jump)) return false;
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  info.width = cinfo.image_width;
  info.height = cinfo.image_height;
  info.progressive = cinfo.progressive_mode;
  // Component IDs and sampling factors are taken from the header before decompression starts.
  for (int c = 0; c < cinfo.num_components; ++c) {
    info.components.push_back(JpegComponent{cinfo.comp_info[c].component_id,
                                            cinfo.comp_info[c].h_samp_factor,
                                            cinfo.comp_info[c].v_samp_factor});
  }
  // Asking for JCS_RGB gives 3 bytes per pixel whatever the stored colour space.
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  rgb.resize(std::size_t{cinfo.output_width} * cinfo.output_height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    // Each scanline is decoded straight into its row of rgb.
    JSAMPROW row = rgb.data() + std::size_t{cinfo.output_scanline} * cinfo.output_width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  info.warnings = static_cast<int>(error.pub.num_warnings);
  return true;
}

}  // namespace

JpegInfo read_jpeg(const std::vector<std::uint8_t>& bytes) {
  JpegInfo info;
  jpeg_decompress_struct cinfo{};
  jpeg::JumpErrorManager error{};
  std::vector<std::uint8_t> rgb;
  info.ok = decode_jpeg(cinfo, error, bytes, info, rgb);
  // Destroy runs on both the success and failure paths. cinfo was value-initialised so it starts
  // out zeroed.
  jpeg_destroy_decompress(&cinfo);
  if (!info.ok) return info;
  // Expands RGB to RGBA with alpha fixed at 255.
  info.rgba.reserve(rgb.size() / 3 * 4);
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    info.rgba.insert(info.rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  }
  return info;
}

std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// Chunks start after the 8-byte signature. Each one is 4 length bytes, 4 type bytes, the data and
// a 4-byte CRC, so the next chunk is at +12+length. The loop stops once fewer than 12 bytes
// remain.
std::vector<PngChunk> png_chunks(const std::vector<std::uint8_t>& bytes) {
  std::vector<PngChunk> chunks;
  for (std::size_t at = 8; at + 12 <= bytes.size();) {
    const std::uint32_t length = be32(bytes, at);
    chunks.push_back(PngChunk{std::string(bytes.begin() + at + 4, bytes.begin() + at + 8), length});
    at += 12 + std::size_t{length};
  }
  return chunks;
}

PngInfo read_png(const std::vector<std::uint8_t>& bytes) {
  PngInfo info;
  // 33 bytes is the signature plus a full IHDR chunk. Bytes 24 and 25 are IHDR's bit depth and
  // colour type, read raw before libpng converts anything.
  if (bytes.size() < 33 || !starts_with(bytes, "\x89PNG\r\n\x1a\n")) return info;
  info.bit_depth = bytes[24];
  info.color_type = bytes[25];
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return info;
  // The format is set after begin_read, so libpng converts any input to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  info.width = image.width;
  info.height = image.height;
  info.rgba.resize(PNG_IMAGE_SIZE(image));
  info.ok = png_image_finish_read(&image, nullptr, info.rgba.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return info;
}

WebpInfo read_webp(const std::vector<std::uint8_t>& bytes) {
  WebpInfo info;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) return info;
  info.has_alpha = features.has_alpha;
  // libwebp reports format 2 for lossless bitstreams.
  info.lossless = features.format == 2;
  std::uint8_t* rgba = WebPDecodeRGBA(bytes.data(), bytes.size(), &info.width, &info.height);
  if (!rgba) return info;
  // The decoder's buffer is copied out and then released with WebPFree.
  info.rgba.assign(rgba, rgba + std::size_t(info.width) * info.height * 4);
  WebPFree(rgba);
  info.ok = true;
  return info;
}

bool starts_with(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() &&
         std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Little-endian: the low byte comes first.
std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return le16(bytes, at) | std::uint32_t{le16(bytes, at + 2)} << 16;
}

}  // namespace kel::test
