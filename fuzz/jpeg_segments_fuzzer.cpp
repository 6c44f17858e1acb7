// The JPEG segment reader and writer of the metadata splicer: any bytes are read, and whatever
// the writer makes of them reads back with exactly the EXIF and profile it was given.
#include <cstdint>

#include "codec/metadata_internal.hpp"
#include "fuzz_support.hpp"
#include "samples.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, file] = fuzz::split_selector(data, size);
  const auto found = meta::read_jpeg_metadata(file);

  static const meta::Bytes exif = fuzz::sample_exif(1, false);
  static const meta::Bytes icc = fuzz::sample_icc("RGB ", 600);
  const bool with_exif = selector & 1;
  const bool with_icc = selector & 2;
  const auto written =
      meta::write_jpeg_metadata(file, {with_exif ? &exif : nullptr, with_icc ? &icc : nullptr});
  if (!written) return 0;
  fuzz::expect(found.has_value(), "a JPEG the reader refuses was written");
  const auto reread = meta::read_jpeg_metadata(*written);
  fuzz::expect(reread.has_value(), "the written JPEG does not read back");
  if (with_exif) fuzz::expect(reread->exif == exif, "the written EXIF does not read back");
  if (with_icc) fuzz::expect(reread->icc == icc, "the written profile does not read back");
  if (!with_exif) fuzz::expect(reread->exif == found->exif, "an EXIF changed unasked");
  return 0;
}
