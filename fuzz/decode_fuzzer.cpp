// decode_image on a file under a chosen name: every path (raster decoders, HEIF, SVG) and every
// failure ends in a result whose pixels match its size, or in one of the system's messages.
#include <cstdint>

#include "codec/decode.hpp"
#include "codec/image.hpp"
#include "codec/probe.hpp"
#include "fuzz_support.hpp"

using namespace kel;

namespace {
// Pixels a run decodes. Larger images are legal (a few hundred bytes may declare a hundred
// million pixels) but under the sanitizers each takes tens of seconds; the probe still reads
// their headers, and the corpus tests decode such sizes.
constexpr std::uint64_t kPixelBudget = 1 << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, content] = fuzz::split_selector(data, size);
  const std::string path =
      fuzz::write_input(fuzz::kInputNames[selector % fuzz::kInputNames.size()], content);

  if (auto probe = probe_image(path);
      probe.ok() && std::uint64_t{probe->width} * probe->height > kPixelBudget) {
    return 0;
  }
  auto decoded = decode_image(path);
  if (!decoded.ok()) {
    fuzz::expect_user_message(decoded.error());
    return 0;
  }
  const RgbaBuffer& image = decoded->image;
  fuzz::expect(image.width > 0 && image.height > 0, "an empty decoded image");
  fuzz::expect(std::uint64_t{image.width} * image.height <= MAX_IMAGE_PIXELS,
               "a decoded image above the pixel limit");
  fuzz::expect(image.pixels.size() == image.byte_size(), "pixels that do not match the size");
  fuzz::expect(decoded->frames >= 1, "no frames");
  const std::string& f = decoded->format;
  fuzz::expect(f == "png" || f == "jpeg" || f == "gif" || f == "webp" || f == "tiff" ||
                   f == "bmp" || f == "heif" || f == "svg",
               "an unexpected format name", f);
  return 0;
}
