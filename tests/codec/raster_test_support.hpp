#pragma once
// Opening and decoding files the way the library path does, for the decoder tests.
#include <cstdlib>
#include <memory>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "codec/format.hpp"
#include "codec/raster_decoder.hpp"

namespace kel::test {

inline Result<std::unique_ptr<RasterDecoder>> open_raster(const std::string& path) {
  auto reader = open_image_reader(path, std::nullopt);
  if (!reader) return reader.failure();
  return open_decoder(std::move(reader.value()));
}

// The first failure of opening or decoding, or the decoded frame.
inline Result<DecodedFrame> decode_raster(const std::string& path) {
  auto decoder = open_raster(path);
  if (!decoder) return decoder.failure();
  return decoder.value()->decode();
}

// Empty when every sample of `actual` is within `tolerance` of `expected`; else where it differs.
inline std::string pixel_difference(std::span<const std::uint8_t> expected,
                                    const RgbaBuffer& actual, int tolerance = 0) {
  if (actual.pixels.size() != expected.size()) {
    return "size " + std::to_string(actual.pixels.size()) + " instead of " +
           std::to_string(expected.size());
  }
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (std::abs(int{actual.pixels[i]} - int{expected[i]}) > tolerance) {
      const std::size_t p = i / 4;
      std::ostringstream out;
      out << "pixel (" << p % actual.width << ", " << p / actual.width << ") channel " << i % 4
          << ": " << int{actual.pixels[i]} << " instead of " << int{expected[i]};
      return out.str();
    }
  }
  return "";
}

}  // namespace kel::test
