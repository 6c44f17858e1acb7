// EXIF blocks: the TIFF-header check, the orientation reader and the orientation reset.
#include <cstdint>

#include "codec/exif_orientation.hpp"
#include "codec/metadata.hpp"
#include "codec/metadata_internal.hpp"
#include "fuzz_support.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::Bytes bytes(data, size);
  if (auto orientation = exif_orientation(bytes)) {
    // EXIF defines orientation values 1 through 8 only.
    fuzz::expect(*orientation >= 1 && *orientation <= 8, "an orientation outside 1 to 8");
  }
  auto block = exif_tiff_block(bytes);
  if (!block) return 0;
  // Eight bytes is a TIFF header: byte order, magic number and first IFD offset.
  fuzz::expect(block->size() >= 8, "an EXIF block shorter than its header");

  meta::Bytes reset = *block;
  meta::reset_exif_orientation(reset);
  fuzz::expect(reset.size() == block->size(), "the reset changed the block's length");
  std::size_t changed = 0;
  // The orientation is a 16-bit SHORT, so changing only that value alters at most two bytes.
  for (std::size_t i = 0; i < reset.size(); ++i) changed += reset[i] != (*block)[i];
  fuzz::expect(changed <= 2, "the reset changed more than one value");
  // Resetting an already reset block must leave it byte for byte the same.
  meta::Bytes twice = reset;
  meta::reset_exif_orientation(twice);
  fuzz::expect(twice == reset, "the reset is not idempotent");
  return 0;
}
