#pragma once
// SVG documents: their canvas size and their rasterisation at that size.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/image.hpp"
#include "codec/result.hpp"

namespace kel {

// Cap on the document text, whether read as is or inflated from gzip.
inline constexpr std::size_t kSvgDocumentLimit = 64 * 1024 * 1024;

// The largest side a drawing surface can have.
inline constexpr std::uint32_t kSvgMaxSide = 32767;

struct SvgCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Reads an SVG (or SVGZ) file; read failures are worded for the user.
Result<std::vector<std::uint8_t>> read_svg_file(const std::string& path);

// Parses the document and gives its canvas: the ceiling of each side at 96 dpi, at least 1,
// within the pixel limit and the drawing surface's limit. Draws nothing.
Result<SvgCanvas> measure_svg(std::span<const std::uint8_t> data);

// Draws the document at its own size (never scaled to fit) into straight-alpha RGBA.
Result<RgbaBuffer> render_svg(std::span<const std::uint8_t> data);

// Premultiplied RGBA to straight alpha, in place.
void unpremultiply_rgba(std::span<std::uint8_t> pixels);

}  // namespace kel
