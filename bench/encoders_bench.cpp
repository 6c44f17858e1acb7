// Encoder throughput on a 12 MP photo-like image, the size of a typical camera picture. Lossless
// AVIF (quantizer 0 at speed 4) takes minutes at that size, so it runs on 3 MP.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "codec/encode.hpp"
#include "codec/encode_jpeg.hpp"
#include "codec/image.hpp"
#include "codec/jpeg_reference.hpp"

namespace {

// Picks the opaque image size. Small3MP (2000x1500) is used only by the lossless AVIF case.
enum class Size { Camera12MP, Small3MP };

// Smooth light and colour ramps, a few hard edges and sensor-like noise: it compresses like a
// photograph rather than like a flat test card.
kel::RgbaBuffer make_photo(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  // Four bytes per pixel. Widening to std::size_t before multiplying keeps 4000*3000*4 out of
  // 32-bit arithmetic.
  kel::RgbaBuffer image{width, height, kel::PixelBytes(std::size_t{width} * height * 4, 0)};
  // The seed is fixed, so every run paints the same pixels and output sizes can be compared
  // between runs.
  std::uint32_t seed = 2463534242u;
  std::uint8_t* px = image.pixels.data();
  // Hard-edged blocks are an eighth of each side, which is 500x375 at 12 MP. A block is painted
  // wherever its column index plus row index is divisible by 3.
  const std::uint32_t block_width = width / 8, block_height = height / 8;
  for (std::uint32_t y = 0; y < height; ++y) {
    const double fy = static_cast<double>(y) / height;
    for (std::uint32_t x = 0; x < width; ++x, px += 4) {
      const double fx = static_cast<double>(x) / width;
      // A xorshift step. seed % 9 - 4 puts the noise in -4..4.
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const int noise = static_cast<int>(seed % 9) - 4;
      // Because the sine lies in -1..1, light ranges from 0.1 to 1.0.
      const double light = 0.55 + 0.45 * std::sin(fx * 5.0 + std::cos(fy * 7.0) * 2.0);
      const bool block = ((x / block_width) + (y / block_height)) % 3 == 0;
      const double r = block ? 210 * light : 60 + 150 * fx * light;
      const double g = block ? 90 + 60 * fy : 80 + 120 * light * (1 - fy);
      const double b = block ? 40 * light : 170 - 110 * fx * fy;
      // The value is truncated toward zero, the noise is added, and the result is clamped. For
      // example, 3.7 with noise -4 becomes 3 - 4 = -1, stored as 0.
      auto clamp = [&](double v) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(v) + noise, 0, 255));
      };
      px[0] = clamp(r);
      px[1] = clamp(g);
      px[2] = clamp(b);
      // Alpha falls from 255 at the top-left corner to nearly 0 at the bottom-right corner.
      px[3] = with_alpha ? static_cast<std::uint8_t>(255 * (1 - fx * fy)) : 255;
    }
  }
  return image;
}

// Both statics are built on the first call whichever size is asked for, once each. Later calls
// reuse them, so image generation stays out of the timed loops.
const kel::RgbaBuffer& opaque_photo(Size size = Size::Camera12MP) {
  static const kel::RgbaBuffer camera = make_photo(4000, 3000, false);
  static const kel::RgbaBuffer small = make_photo(2000, 1500, false);
  return size == Size::Camera12MP ? camera : small;
}

const kel::RgbaBuffer& translucent_photo() {
  static const kel::RgbaBuffer image = make_photo(4000, 3000, true);
  return image;
}

// With alpha set, the 12 MP translucent image is always used and size is ignored.
void encode(benchmark::State& state, const char* format, bool lossless, bool alpha,
            Size size = Size::Camera12MP) {
  const kel::RgbaBuffer& image = alpha ? translucent_photo() : opaque_photo(size);
  // The benchmark argument is the quality. Lossless cases still pass 80.
  const auto quality = static_cast<std::uint8_t>(state.range(0));
  std::size_t output = 0;
  for (auto _ : state) {
    auto bytes = kel::encode_image(image, format, quality, lossless);
    // An encoder error ends the case, and the message is shown in the benchmark report.
    if (!bytes) {
      state.SkipWithError(bytes.error().c_str());
      return;
    }
    // Only the size from the last iteration is reported.
    output = bytes->size();
    benchmark::DoNotOptimize(bytes->data());
  }
  // Throughput counts raw RGBA input: 4000*3000*4 = 48,000,000 bytes per iteration at 12 MP.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.byte_size()));
  state.counters["output_bytes"] = static_cast<double>(output);
}

// libjpeg-turbo's own progressive encode of the same picture: the JPEG encoder's time budget is
// three times this.
void BM_PlainLibjpegTurbo(benchmark::State& state) {
  const kel::RgbaBuffer& image = opaque_photo();
  std::size_t output = 0;
  for (auto _ : state) {
    // Uses the same opaque image and the same qualities as the jpeg case, so the two times line up
    // pair by pair.
    const auto bytes = kel::test::plain_libjpeg(image, static_cast<int>(state.range(0)));
    output = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(image.byte_size()));
  state.counters["output_bytes"] = static_cast<double>(output);
}

void BM_FlattenOnWhite(benchmark::State& state) {
  for (auto _ : state) {
    // flatten_on_white changes the image in place, so each iteration needs a fresh copy of the
    // translucent pixels. Pausing keeps that 48 MB copy out of the measured time.
    state.PauseTiming();
    kel::RgbaBuffer image = translucent_photo();
    state.ResumeTiming();
    kel::flatten_on_white(image);
    benchmark::DoNotOptimize(image.pixels.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(translucent_photo().byte_size()));
}

}  // namespace

// Qualities 75, 89 and 92 match BM_PlainLibjpegTurbo's, so the two cases can be compared pair by
// pair.
BENCHMARK_CAPTURE(encode, jpeg, "jpeg", false, false)
    ->Arg(75)
    ->Arg(89)
    ->Arg(92)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_PlainLibjpegTurbo)
    ->Arg(75)
    ->Arg(89)
    ->Arg(92)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, webp_lossy, "webp", false, false)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, webp_lossy_alpha, "webp", false, true)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The slow encoders run a single timed iteration.
BENCHMARK_CAPTURE(encode, webp_lossless, "webp", true, false)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(encode, png_lossless, "png", true, false)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
BENCHMARK_CAPTURE(encode, png_palette, "png", false, false)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, png_palette_alpha, "png", false, true)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, avif, "avif", false, false)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// The extra capture argument passes Size::Small3MP through to encode.
BENCHMARK_CAPTURE(encode, avif_lossless_3mp, "avif", true, false, Size::Small3MP)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
// alpha is true here, so the lossless TIFF encodes the translucent image.
BENCHMARK_CAPTURE(encode, tiff_lossless, "tiff", true, true)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(encode, tiff_jpeg, "tiff", false, false)
    ->Arg(80)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_FlattenOnWhite)->Unit(benchmark::kMillisecond)->UseRealTime();
