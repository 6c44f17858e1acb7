#pragma once
// A PNG file around image data that is already filtered and compressed: libpng writes the
// header chunks (and checks them), the zlib stream goes into IDAT chunks as it is.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace kel::png {

struct PaletteEntry {
  std::uint8_t red, green, blue;
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int color_type = 0;                          // 6 RGBA, 3 indexed; 8 bits per sample
  std::span<const PaletteEntry> palette;       // PLTE, indexed only
  std::span<const std::uint8_t> transparency;  // tRNS, or empty for none
};

// The longest chunk data PNG allows.
inline constexpr std::size_t kMaxChunkLength = 0x7FFFFFFF;

// Signature, IHDR (PLTE, tRNS), the stream in IDAT chunks of at most `max_idat_length` bytes,
// IEND. Failures are the writer's texts made user messages.
Result<std::vector<std::uint8_t>> write_file(const Header& header,
                                             std::span<const std::uint8_t> zlib_stream,
                                             std::size_t max_idat_length = kMaxChunkLength);

}  // namespace kel::png
