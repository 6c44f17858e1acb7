#pragma once
// What measure_svg and render_svg agree on with the SVG renderer process. The renderer gets the
// document on one descriptor and an empty memory file on another; it parses the document (and,
// asked to, draws it) within its limits, leaves a header (and the pixels) in the memory file,
// and tells the outcome by its exit code.
#include <cstdint>

namespace kel::svg_renderer {

inline constexpr char kProgramName[] = "kelvanto-svg-renderer";

// The renderer's arguments: the id of the process that started it, then what to do.
inline constexpr char kMeasure[] = "measure";  // the header only
inline constexpr char kDraw[] = "draw";        // the header and the pixels

inline constexpr int kDocumentFd = 3;
inline constexpr int kPixelsFd = 4;

// Exit codes. A renderer that ends any other way crashed, or was stopped from outside.
inline constexpr int kDone = 0;
inline constexpr int kDamaged = 10;      // the document does not parse or draw
inline constexpr int kTooLarge = 11;     // the canvas is past the pixel limit or a surface's
inline constexpr int kNotStarted = 12;   // the renderer could not set itself up
inline constexpr int kOutOfMemory = 13;  // the work needed more memory than its limit
inline constexpr int kOutOfTime = 14;    // the work needed more processor time than its limit

// The memory file: this header (the canvas), then, when drawn, width x height straight-alpha
// RGBA pixels.
struct PixelsHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Processor time over all the renderer's threads, and private memory (address space written
// to; the pixels file is not counted).
struct Limits {
  std::uint64_t processor_ms = 0;
  std::uint64_t memory = 0;
};

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// Parsing costs grow with the document's text: a second per 4 MiB besides the first three, and
// memory for 16 bytes a byte of text besides the first 512 MiB. Ordinary documents take a small
// part of either; 900,000 empty groups in 3.6 MB took 15 s and 1.1 GB.
inline Limits parse_limits(std::uint64_t text_bytes) {
  return {3000 + text_bytes * 1000 / (4 * kMiB), 512 * kMiB + 16 * text_bytes};
}

// Drawing adds time and memory by the canvas: two seconds besides a second for every eight
// million pixels (the largest canvas, 268 million pixels, takes 6-10 s to fill on a busy
// machine), and a GiB besides two canvas-sized surfaces (a group with its own opacity takes one,
// and librsvg gives every filter primitive one); the drawing itself lies in the pixels file.
inline Limits draw_limits(std::uint64_t text_bytes, std::uint64_t pixels) {
  const Limits parse = parse_limits(text_bytes);
  return {parse.processor_ms + 2000 + pixels / 8000, parse.memory + 1024 * kMiB + 2 * 4 * pixels};
}

}  // namespace kel::svg_renderer
