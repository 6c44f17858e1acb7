#pragma once
// The check shared by the JPEG and PNG metadata splicers: any bytes are read, and whatever the
// writer makes of them reads back with exactly the EXIF and profile it was given.
#include <cstdint>
#include <string_view>

#include "codec/metadata_internal.hpp"
#include "fuzz_support.hpp"

namespace kel::fuzz {

// Bit 0 of the selector asks for `exif`, bit 1 for `icc`.
template <class Read, class Write>
void check_metadata_round_trip(std::uint8_t selector, meta::View file, const meta::Bytes& exif,
                               const meta::Bytes& icc, Read read, Write write,
                               std::string_view format) {
  const auto read_bytes = [&](meta::View bytes) {
    meta::Source source(bytes);
    return read(source);
  };
  const auto found = read_bytes(file);
  const bool with_exif = selector & 1;
  const bool with_icc = selector & 2;
  const auto written =
      write(file, meta::NewMetadata{with_exif ? &exif : nullptr, with_icc ? &icc : nullptr});
  if (!written) return;
  expect(found.has_value(), "a file the reader refuses was written", format);
  const auto reread = read_bytes(*written);
  expect(reread.has_value(), "the written file does not read back", format);
  if (with_exif) expect(reread->exif == exif, "the written EXIF does not read back");
  if (with_icc) expect(reread->icc == icc, "the written profile does not read back");
  if (!with_exif) expect(reread->exif == found->exif, "an EXIF changed unasked");
}

}  // namespace kel::fuzz
