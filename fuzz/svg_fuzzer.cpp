// SVG documents: measuring (what probing does) and, for canvases of modest size, drawing.
// Huge canvases are drawn by the tests; here they would only slow the search down.
#include <cstdint>

#include "codec/svg_document.hpp"
#include "fuzz_support.hpp"

using namespace kel;

namespace {
constexpr std::uint64_t kLargestDrawnCanvas = 1024 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes document(data, size);
  auto canvas = measure_svg(document);
  if (!canvas.ok()) {
    fuzz::expect_user_message(canvas.error());
    return 0;
  }
  fuzz::expect(canvas->width >= 1 && canvas->height >= 1, "an SVG canvas with an empty side");
  if (std::uint64_t{canvas->width} * canvas->height > kLargestDrawnCanvas) return 0;

  auto drawn = draw_svg(document);
  if (!drawn.ok()) {
    fuzz::expect_user_message(drawn.error());
    return 0;
  }
  fuzz::expect(drawn->width == canvas->width && drawn->height == canvas->height,
               "drawing and measuring disagree on the canvas");
  fuzz::expect(drawn->pixels.size() == drawn->byte_size(), "SVG pixels do not match the size");
  return 0;
}
