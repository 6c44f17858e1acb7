// The WebP RIFF chunk reader, the chunk writer and the rebuild in the extended layout.
#include <algorithm>
#include <cstdint>

#include "codec/metadata_internal.hpp"
#include "fuzz_support.hpp"
#include "samples.hpp"

using namespace kel;

namespace {

// Order matters: chunks are compared pairwise by code and payload. The four-iterator std::equal
// makes lists of different lengths unequal.
bool same_chunks(const std::vector<WebpChunk>& a, const std::vector<WebpChunk>& b) {
  return std::equal(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const WebpChunk& x, const WebpChunk& y) { return x.code == y.code && x.data == y.data; });
}

// Reads the first four bytes of the chunk's code as text.
bool is(const WebpChunk& chunk, std::string_view code) {
  return std::string_view(reinterpret_cast<const char*>(chunk.code.data()), 4) == code;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The selector's low two bits choose which metadata the rebuild is given. The rest of the input
  // is the file.
  const auto [selector, file] = fuzz::split_selector(data, size);
  const auto chunks = read_webp_chunks(file);
  // The round trip applies only to input the reader accepts: written chunks must read back
  // identical, in the same order.
  if (chunks) {
    const auto rewritten = meta::write_webp_chunks(*chunks);
    fuzz::expect(rewritten.has_value(), "chunks that were read cannot be written");
    const auto reread = read_webp_chunks(*rewritten);
    fuzz::expect(reread && same_chunks(*reread, *chunks), "written chunks do not read back");
  }

  // The samples are built once per process, so each rebuild compares against the same bytes.
  static const meta::Bytes exif = fuzz::sample_exif(1, false);
  static const meta::Bytes icc = fuzz::sample_icc("RGB ", 601);
  // Bit 0 asks for EXIF and bit 1 for the profile. For example, selector 2 gives the profile only
  // and selector 3 gives both.
  const bool with_exif = selector & 1;
  const bool with_icc = selector & 2;
  const auto rebuilt =
      meta::rebuild_webp(file, {with_exif ? &exif : nullptr, with_icc ? &icc : nullptr});
  if (!rebuilt) return 0;
  // Rebuilding must refuse any file the chunk reader refuses.
  fuzz::expect(chunks.has_value(), "a WebP the reader refuses was rebuilt");
  const auto out = read_webp_chunks(*rebuilt);
  // The rebuilt file leads with VP8X, whose payload is exactly ten bytes.
  fuzz::expect(out && !out->empty() && is(out->front(), "VP8X") && out->front().data.size() == 10,
               "a rebuilt WebP that does not begin with its VP8X chunk");
  // Per the messages below, bit 0x08 marks EXIF and bit 0x20 marks the profile. Each must be set
  // exactly when that metadata was given.
  const std::uint8_t flags = out->front().data[0];
  fuzz::expect(((flags & 0x08) != 0) == with_exif, "the EXIF flag does not match");
  fuzz::expect(((flags & 0x20) != 0) == with_icc, "the profile flag does not match");
  // Counting catches duplicates: each kind must appear once when given and never otherwise.
  int exif_chunks = 0;
  int icc_chunks = 0;
  for (const WebpChunk& c : *out) {
    if (is(c, "EXIF")) {
      ++exif_chunks;
      fuzz::expect(c.data == exif, "the EXIF chunk does not hold the EXIF given");
    }
    if (is(c, "ICCP")) {
      ++icc_chunks;
      fuzz::expect(c.data == icc, "the ICCP chunk does not hold the profile given");
    }
  }
  fuzz::expect(exif_chunks == (with_exif ? 1 : 0) && icc_chunks == (with_icc ? 1 : 0),
               "the rebuilt WebP has the wrong number of metadata chunks");
  return 0;
}
