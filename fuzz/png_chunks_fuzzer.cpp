// The PNG chunk reader and writer of the metadata splicer: any bytes are read, and whatever the
// writer makes of them reads back with exactly the EXIF and profile it was given.
#include <cstdint>

#include "metadata_round_trip.hpp"
#include "samples.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, file] = fuzz::split_selector(data, size);
  static const meta::Bytes exif = fuzz::sample_exif(1, true);
  static const meta::Bytes icc = fuzz::sample_icc("RGB ", 600);
  fuzz::check_metadata_round_trip(selector, file, exif, icc, meta::read_png_metadata,
                                  meta::write_png_metadata, "PNG");
  return 0;
}
