#pragma once
// SVG documents in this process: their canvas size, and drawing them at that size. Neither has
// a bound of its own, so only the renderer process uses them, under its limits; the program
// measures and draws through measure_svg and render_svg (svg.hpp).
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

// The document's text: a gzip stream is inflated, and refused past `limit` (never above the cap)
// or when cut short.
Result<std::vector<std::uint8_t>> svg_text(std::vector<std::uint8_t> data,
                                           std::size_t limit = kSvgDocumentLimit);

// A parsed document: the canvas is the ceiling of each side at 96 dpi, at least 1, within the
// pixel limit and the drawing surface's limit.
class SvgDocument {
 public:
  // `text` as svg_text gives it.
  static Result<SvgDocument> parse(std::span<const std::uint8_t> text);

  SvgCanvas canvas() const { return canvas_; }

  // Draws the document at its own size (never scaled to fit) into `pixels`, which holds the
  // canvas as straight-alpha RGBA and starts transparent. Running out of memory gives the
  // memory message, running into librsvg's own bounds on the work the time message, a surface
  // the canvas cannot have the size message, and any other failure the damage message.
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

// Premultiplied RGBA to straight alpha, in place.
void unpremultiply_rgba(std::span<std::uint8_t> pixels);

}  // namespace kel
