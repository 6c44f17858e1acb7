// SVG documents as the renderer process takes them: measuring (what probing does) and, for
// canvases of modest size, drawing. Huge canvases are drawn by the tests; here they would only
// slow the search down.
#include <cstdint>
#include <vector>

#include "codec/svg_document.hpp"
#include "fuzz_support.hpp"

using namespace kel;

namespace {
constexpr std::uint64_t kLargestDrawnCanvas = 1024 * 1024;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = svg_text(std::vector<std::uint8_t>(data, data + size));
  if (!text.ok()) {
    fuzz::expect_user_message(text.error());
    return 0;
  }
  auto document = SvgDocument::parse(*text);
  if (!document.ok()) {
    fuzz::expect_user_message(document.error());
    return 0;
  }
  const SvgCanvas canvas = document->canvas();
  fuzz::expect(canvas.width >= 1 && canvas.height >= 1, "an SVG canvas with an empty side");
  if (std::uint64_t{canvas.width} * canvas.height > kLargestDrawnCanvas) return 0;

  std::vector<std::uint8_t> pixels(std::size_t{canvas.width} * canvas.height * 4, 0);
  if (auto drawn = document->draw(pixels); !drawn.ok()) fuzz::expect_user_message(drawn.error());
  return 0;
}
