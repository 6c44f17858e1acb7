// copy_metadata from both sides. Odd selectors: a fuzzed source carried into each of the
// project's own encodings, which must stay images that decode to the same size. Even selectors:
// a fixed source carried into a fuzzed "encoding", which must never crash the splicers.
#include <cstdint>

#include "codec/decode.hpp"
#include "codec/metadata.hpp"
#include "codec/metadata_internal.hpp"
#include "fuzz_support.hpp"
#include "samples.hpp"

using namespace kel;

namespace {

// A JPEG source with EXIF (orientation 6) and an RGB profile, and a PNG one with the same.
const meta::Bytes& fixed_source(bool png) {
  static const meta::Bytes jpeg = [] {
    const meta::Bytes exif = fuzz::sample_exif(6, true);
    const meta::Bytes icc = fuzz::sample_icc("RGB ", 300);
    return *meta::write_jpeg_metadata(fuzz::sample_output(fuzz::SampleOutput::Jpeg), {&exif, &icc});
  }();
  static const meta::Bytes png_source = [] {
    const meta::Bytes exif = fuzz::sample_exif(8, false);
    const meta::Bytes icc = fuzz::sample_icc("RGB ", 300);
    return *meta::write_png_metadata(fuzz::sample_output(fuzz::SampleOutput::Png), {&exif, &icc});
  }();
  return png ? png_source : jpeg;
}

void check_still_decodes(const meta::Bytes& written, fuzz::SampleOutput kind) {
  const char* name = kind == fuzz::SampleOutput::Jpeg  ? "output.jpg"
                     : kind == fuzz::SampleOutput::Png ? "output.png"
                                                       : "output.webp";
  const auto decoded = decode_image(fuzz::write_input(name, written));
  fuzz::expect(decoded.ok(), "the output with metadata no longer decodes",
               decoded.ok() ? "" : decoded.error());
  fuzz::expect(decoded->image.width == 8 && decoded->image.height == 8,
               "the output with metadata decodes to another size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, rest] = fuzz::split_selector(data, size);
  const auto kind = static_cast<fuzz::SampleOutput>((selector >> 1) % fuzz::kSampleOutputCount);
  if (selector & 1) {
    const auto& encoded = fuzz::sample_output(kind);
    const auto written = copy_metadata(rest, encoded);
    if (!written) return 0;
    fuzz::expect(kind != fuzz::SampleOutput::Avif && kind != fuzz::SampleOutput::Tiff,
                 "metadata written into an output that keeps its plain encoding");
    check_still_decodes(*written, kind);
  } else {
    (void)copy_metadata(fixed_source(selector & 2), rest);
  }
  return 0;
}
