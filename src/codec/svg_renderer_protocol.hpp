#pragma once
// What render_svg and the SVG renderer process agree on. The renderer gets the document on one
// descriptor and an empty memory file on another; it parses and draws within its limits, leaves
// a header and the pixels in the memory file, and tells the outcome by its exit code.
#include <cstdint>

namespace kel::svg_renderer {

inline constexpr char kProgramName[] = "kelvanto-svg-renderer";

inline constexpr int kDocumentFd = 3;
inline constexpr int kPixelsFd = 4;

// Exit codes. A renderer that ends any other way was stopped at a limit or crashed.
inline constexpr int kDrawn = 0;
inline constexpr int kDamaged = 10;     // the document does not parse or draw
inline constexpr int kTooLarge = 11;    // the canvas, or the work it asks for, is too large
inline constexpr int kNotStarted = 12;  // the renderer could not set itself up

// The pixels file: this header, then width x height straight-alpha RGBA pixels.
struct PixelsHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Processor time for one document, over all the renderer's threads.
inline constexpr int kProcessorSeconds = 5;

// Private memory (address space written to, the pixels file not counted). librsvg gives every
// filter primitive a surface as large as the canvas, so a drop shadow on a 4000 x 4000 canvas
// already takes some 460 MB.
inline constexpr std::uint64_t kMemory = 2ull << 30;

}  // namespace kel::svg_renderer
