#pragma once
// Images and decoders shared by the encoder tests; decoding goes straight to each library.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/image.hpp"

namespace kel::test {

// Smooth colour ramps with a little deterministic noise: close to a photo, many distinct colours.
RgbaBuffer photo_like(std::uint32_t width, std::uint32_t height, bool with_alpha = false);
RgbaBuffer solid(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b, std::uint8_t a);
// Every pixel a different colour where the size allows.
RgbaBuffer many_colours(std::uint32_t width, std::uint32_t height);

// Largest absolute difference and mean absolute difference over R, G and B.
struct ColourError {
  int max = 0;
  double mean = 0;
};
ColourError rgb_error(std::span<const std::uint8_t> expected_rgba,
                      std::span<const std::uint8_t> actual_rgba);

struct JpegComponent {
  int id, h, v;
};
struct JpegInfo {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  bool progressive = false;
  int warnings = 0;
  std::vector<JpegComponent> components;
  std::vector<std::uint8_t> rgba;  // alpha 255
};
JpegInfo read_jpeg(const std::vector<std::uint8_t>& bytes);

struct PngChunk {
  std::string type;
  std::uint32_t length;
};
std::vector<PngChunk> png_chunks(const std::vector<std::uint8_t>& bytes);
struct PngInfo {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  int color_type = -1, bit_depth = 0;
  std::vector<std::uint8_t> rgba;
};
PngInfo read_png(const std::vector<std::uint8_t>& bytes);

struct WebpInfo {
  bool ok = false;
  int width = 0, height = 0;
  bool has_alpha = false;
  bool lossless = false;
  std::vector<std::uint8_t> rgba;
};
WebpInfo read_webp(const std::vector<std::uint8_t>& bytes);

bool starts_with(const std::vector<std::uint8_t>& bytes, std::string_view prefix);
std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at);
std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at);

}  // namespace kel::test
