// One raster decoder (chosen at build time by KEL_FUZZ_FORMAT) on any bytes, the way decoding
// drives it: header, size check, orientation, pixels, turning and conversion to RGBA.
#include <cstdint>

#include "codec/format.hpp"
#include "codec/image.hpp"
#include "codec/messages.hpp"
#include "codec/raster_decoder.hpp"
#include "fuzz_support.hpp"

using namespace kel;

namespace {
constexpr SourceFormat kFormat = SourceFormat::KEL_FUZZ_FORMAT;
// Pixels a run decodes. Larger images are legal (a few hundred bytes of RLE or LZW may declare
// a hundred million pixels) but under the sanitizers each takes tens of seconds; their headers
// still go through every check, and the corpus tests decode such sizes.
constexpr std::uint64_t kPixelBudget = 1 << 22;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("input", fuzz::Bytes(data, size));
  auto reader = open_image_reader(path, kFormat);
  fuzz::expect(reader.ok(), "a readable file did not open", reader.ok() ? "" : reader.error());

  auto opened = open_decoder(std::move(reader).value());
  if (!opened.ok()) {
    fuzz::expect_user_message(humanize_error(opened.error()));
    return 0;
  }
  std::unique_ptr<RasterDecoder> decoder = std::move(opened).value();
  const std::uint32_t width = decoder->width();
  const std::uint32_t height = decoder->height();
  if (!check_dimensions(width, height).ok()) return 0;
  const Result<int> orientation = decoder->orientation();
  if (orientation.ok()) {
    fuzz::expect(*orientation >= 1 && *orientation <= 8, "an orientation outside 1 to 8");
  }
  const ColorType type = decoder->color_type();
  if (std::uint64_t{width} * height > kPixelBudget) return 0;

  auto frame = decoder->decode();
  if (!frame.ok()) {
    fuzz::expect_user_message(humanize_error(frame.error()));
    return 0;
  }
  fuzz::expect(frame->width == width && frame->height == height,
               "the frame's size differs from the header's");
  fuzz::expect(frame->type == type, "the frame's colour type differs from the header's");
  fuzz::expect(frame->data.size() == std::size_t{width} * height * bytes_per_pixel(type),
               "the frame's bytes do not match its size");
  decoder.reset();

  const int turn = orientation.ok() ? *orientation : 1;
  const RgbaBuffer rgba = to_rgba(apply_orientation(std::move(frame).value(), turn));
  const bool sideways = turn >= 5;
  fuzz::expect(
      rgba.width == (sideways ? height : width) && rgba.height == (sideways ? width : height),
      "the turned image has the wrong size");
  fuzz::expect(rgba.pixels.size() == rgba.byte_size(), "RGBA bytes do not match the size");

  if constexpr (kFormat == SourceFormat::Gif) {
    fuzz::expect(count_gif_frames(path) >= 1, "a frame count below 1");
  }
  return 0;
}
