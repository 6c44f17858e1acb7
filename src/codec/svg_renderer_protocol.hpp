#pragma once
// What the program and the SVG renderer process agree on. The renderer is started with one end
// of a packet socket as its only descriptor beyond the standard three, and serves one request
// after another on it: each request carries its files with it (the document, and for a drawing
// an empty memory file for the pixels), so no descriptor number the program happened to hold
// matters. It answers each request with a reply, or ends with an exit code that tells why it
// could not (a limit, a document it crashed on).
#include <cstdint>

namespace kel::svg_renderer {

inline constexpr char kProgramName[] = "kelvanto-svg-renderer";

// The renderer's arguments: the id of the process that started it, then kServe.
inline constexpr char kServe[] = "serve";

inline constexpr int kChannelFd = 3;

// A renderer left without a request for this long ends by itself, so that a worker's renderer
// does not outlive the work it was started for (a cancelled job's included).
inline constexpr int kIdleMilliseconds = 500;

enum class Mode : std::uint32_t {
  Measure = 1,  // carries the document; the reply holds the canvas
  Draw = 2,     // carries the document and the pixels file: the canvas header, then the pixels
};

struct Request {
  Mode mode = Mode::Measure;
};

// Outcomes, as a reply's code or as the renderer's exit code. A renderer that ends any other way
// crashed, or was stopped from outside.
inline constexpr int kDone = 0;
inline constexpr int kDamaged = 10;      // the document does not parse or draw
inline constexpr int kTooLarge = 11;     // the canvas is past the pixel limit or a surface's
inline constexpr int kNotStarted = 12;   // the renderer could not set itself up
inline constexpr int kOutOfMemory = 13;  // the work needed more memory than its limit
inline constexpr int kOutOfTime = 14;    // the work needed more processor time than its limit
// Exit codes only: the renderer took no request, or gave the one it took back untouched because
// the processor time left to it under the session's hard limit was too short for it. Either way
// a fresh renderer is to be asked.
inline constexpr int kIdle = 15;
inline constexpr int kSpent = 16;

struct Reply {
  std::int32_t code = kDone;
  std::uint32_t width = 0;  // the canvas, when done
  std::uint32_t height = 0;
};

// The head of the pixels file, followed by width x height straight-alpha RGBA pixels.
struct PixelsHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

}  // namespace kel::svg_renderer
