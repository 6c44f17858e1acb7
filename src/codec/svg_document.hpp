#pragma once
// SVG documents in this process: their canvas size, and drawing them at that size. Drawing has
// no bound of its own; render_svg (svg.hpp) runs it in a process that has one.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

struct _RsvgHandle;

namespace kel {

// Cap on the document text, whether read as is or inflated from gzip.
inline constexpr std::size_t kSvgDocumentLimit = 64 * 1024 * 1024;

// The largest side a drawing surface can have.
inline constexpr std::uint32_t kSvgMaxSide = 32767;

struct SvgCanvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// A parsed document: the canvas is the ceiling of each side at 96 dpi, at least 1, within the
// pixel limit and the drawing surface's limit.
class SvgDocument {
 public:
  static Result<SvgDocument> parse(std::span<const std::uint8_t> data);

  SvgCanvas canvas() const { return canvas_; }

  // Draws the document at its own size (never scaled to fit) into `pixels`, which holds the
  // canvas as straight-alpha RGBA and starts transparent. Running out of memory, or into one of
  // the renderer's own limits, gives the size message; any other failure the damage message.
  Status draw(std::span<std::uint8_t> pixels) const;

 private:
  struct HandleUnref {
    void operator()(_RsvgHandle* handle) const;
  };
  std::unique_ptr<_RsvgHandle, HandleUnref> handle_;
  double width_ = 0;  // document size in pixels
  double height_ = 0;
  SvgCanvas canvas_;
};

// Parses the document and gives its canvas. Draws nothing.
Result<SvgCanvas> measure_svg(std::span<const std::uint8_t> data);

// Parses and draws the document in this process, without any bound on time or memory.
Result<RgbaBuffer> draw_svg(std::span<const std::uint8_t> data);

// Premultiplied RGBA to straight alpha, in place.
void unpremultiply_rgba(std::span<std::uint8_t> pixels);

}  // namespace kel
