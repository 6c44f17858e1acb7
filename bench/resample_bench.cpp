// Lanczos3 shrinking of a 12-megapixel photo, as job resizing and previews do it.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "codec/image.hpp"
#include "codec/resample.hpp"

namespace {

// 4000 x 3000 with smooth ramps and a little noise, so no pass can skip work.
const kel::RgbaBuffer& twelve_megapixels() {
  // The immediately invoked lambda runs once, on the first call, so the 48,000,000-byte source
  // (4000 × 3000 × 4) is built outside every timed loop and shared by both sizes.
  static const kel::RgbaBuffer image = [] {
    kel::RgbaBuffer img{4000, 3000, {}};
    img.pixels.resize(img.byte_size());
    std::uint32_t state = 12345;
    for (std::uint32_t y = 0; y < img.height; ++y) {
      for (std::uint32_t x = 0; x < img.width; ++x) {
        // A linear congruential step that wraps modulo 2^32; state >> 28 keeps the top four bits,
        // so n is 0 to 15.
        state = state * 1664525u + 1013904223u;
        std::uint8_t* p = img.pixels.data() + (std::size_t{y} * img.width + x) * 4;
        const std::uint8_t n = static_cast<std::uint8_t>(state >> 28);
        // A ramp of 0 to 254 plus noise; the cast wraps sums above 255, e.g. 250 + 10 becomes 4.
        p[0] = static_cast<std::uint8_t>(x * 255 / img.width + n);
        p[1] = static_cast<std::uint8_t>(y * 255 / img.height + n);
        p[2] = static_cast<std::uint8_t>((x + y) * 255 / (img.width + img.height));
        p[3] = 255;
      }
    }
    return img;
  }();
  return image;
}

void BM_Lanczos3From12Mp(benchmark::State& state) {
  const auto& image = twelve_megapixels();
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    kel::RgbaBuffer out = kel::resize_lanczos3(image, width, height);
    benchmark::DoNotOptimize(out.pixels.data());
  }
  // Items count source pixels, 12,000,000 per iteration, so items per second is comparable across
  // target sizes.
  state.SetItemsProcessed(state.iterations() * std::int64_t{image.width} * image.height);
}

// UseRealTime reports wall-clock time rather than the benchmark thread's CPU time.
BENCHMARK(BM_Lanczos3From12Mp)
    ->Args({1920, 1440})
    ->Args({128, 96})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
