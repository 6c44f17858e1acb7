// HEIF through libheif: the header-only read that probing uses and the full decode, with the
// same size answer from both.
#include <cstdint>

#include "codec/heif.hpp"
#include "codec/image.hpp"
#include "fuzz_support.hpp"

using namespace kel;

// The header read is checked on its own first, so its size limits hold even for files the full
// decode later refuses. A failure from either read must pass fuzz::expect_user_message instead of
// stopping the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("input.heic", fuzz::Bytes(data, size));

  auto header = decode_heif(path, /*info_only=*/true);
  if (!header.ok()) {
    fuzz::expect_user_message(header.error());
  } else {
    fuzz::expect(!header->pixels, "pixels in a header-only read");
    fuzz::expect(header->width > 0 && header->height > 0, "a HEIF header with an empty side");
    // The product is taken in 64 bits so that two large sides cannot wrap before the comparison
    // with MAX_IMAGE_PIXELS.
    fuzz::expect(std::uint64_t{header->width} * header->height <= MAX_IMAGE_PIXELS,
                 "a HEIF header above the pixel limit");
  }

  auto full = decode_heif(path, /*info_only=*/false);
  if (!full.ok()) {
    fuzz::expect_user_message(full.error());
    return 0;
  }
  // This line runs only after the full decode succeeded, and that success must imply a successful
  // header read, so the size comparison below has two sizes.
  fuzz::expect(header.ok(), "a HEIF that decodes but whose header fails");
  fuzz::expect(full->width == header->width && full->height == header->height,
               "decode and header disagree on the size");
  // The buffer must exist, match the outer width and height, and hold exactly the byte count that
  // byte_size() derives from its own sides.
  fuzz::expect(full->pixels && full->pixels->width == full->width &&
                   full->pixels->height == full->height &&
                   full->pixels->pixels.size() == full->pixels->byte_size(),
               "decoded HEIF pixels do not match the size");
  return 0;
}
