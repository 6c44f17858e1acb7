// probe_image, the header-only reader behind the file list: its answer stays within the limits
// decoding applies, or it is one of the system's messages.
#include <cstdint>

#include "codec/image.hpp"
#include "codec/probe.hpp"
#include "fuzz_support.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, content] = fuzz::split_selector(data, size);
  const std::string path =
      fuzz::write_input(fuzz::kInputNames[selector % fuzz::kInputNames.size()], content);

  auto probe = probe_image(path);
  if (!probe.ok()) {
    fuzz::expect_user_message(probe.error());
    return 0;
  }
  fuzz::expect(probe->size == content.size(), "the probed size is not the file's length");
  fuzz::expect(probe->width > 0 && probe->height > 0, "a probe with an empty side");
  fuzz::expect(std::uint64_t{probe->width} * probe->height <= MAX_IMAGE_PIXELS,
               "a probe above the pixel limit");
  fuzz::expect(probe->pages >= 1, "a probe without pages");
  return 0;
}
