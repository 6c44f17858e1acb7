// Where a job's time goes, stage by stage, on a 12-megapixel photo-like JPEG:
// decoding, resizing to 1920 px, encoding to WebP 80 and the JPEG target-size search.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/decode.hpp"
#include "codec/encode.hpp"
#include "codec/image.hpp"
#include "codec/resample.hpp"
#include "engine/target_search.hpp"

namespace {

// A synthetic photo: red follows x, green follows y, and blue is a halved x-xor-y pattern plus 64.
// A fixed-seed linear congruential step adds noise, so every run sees the same pixels.
kel::RgbaBuffer photo_like(std::uint32_t w, std::uint32_t h) {
  kel::RgbaBuffer img{w, h, {}};
  img.pixels.resize(img.byte_size());
  std::uint32_t state = 777;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      state = state * 1664525u + 1013904223u;
      std::uint8_t* p = img.pixels.data() + (std::size_t{y} * w + x) * 4;
      // The top three bits give 0..7, and subtracting 4 centres the noise at -4..3.
      const int n = static_cast<int>(state >> 29) - 4;
      p[0] = static_cast<std::uint8_t>(std::clamp(int(x * 255 / w) + n, 0, 255));
      p[1] = static_cast<std::uint8_t>(std::clamp(int(y * 255 / h) + n, 0, 255));
      p[2] = static_cast<std::uint8_t>(std::clamp(int((x ^ y) & 0xff) / 2 + 64 + n, 0, 255));
      p[3] = 255;
    }
  }
  return img;
}

// A 4000 x 3000 JPEG on disk, made once per run.
const std::string& source_jpeg() {
  // The lambda runs once, on first use, so the encode and the write stay outside every timed loop.
  static const std::string path = [] {
    const auto bytes = kel::encode_image(photo_like(4000, 3000), "jpeg", 90, false);
    std::string p = (std::filesystem::temp_directory_path() / "kelvanto-bench-source.jpg").string();
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    return p;
  }();
  return path;
}

const kel::RgbaBuffer& resized() {
  // 1920 x 1440 keeps the source's 4:3 shape. It is made once and shared by the WebP and
  // target-size benchmarks.
  static const kel::RgbaBuffer image = kel::resize_lanczos3(photo_like(4000, 3000), 1920, 1440);
  return image;
}

void BM_DecodeJpeg12Mp(benchmark::State& state) {
  const std::string& path = source_jpeg();
  for (auto _ : state) {
    auto decoded = kel::decode_image(path);
    benchmark::DoNotOptimize(decoded.ok());
  }
}
// UseRealTime reports wall time, so work the codec spreads over several threads is counted as
// elapsed time, not summed.
BENCHMARK(BM_DecodeJpeg12Mp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ResizeTo1920(benchmark::State& state) {
  // The source is built before the loop, so only the resize is timed.
  const kel::RgbaBuffer source = photo_like(4000, 3000);
  for (auto _ : state) {
    auto out = kel::resize_lanczos3(source, 1920, 1440);
    benchmark::DoNotOptimize(out.pixels.data());
  }
}
BENCHMARK(BM_ResizeTo1920)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EncodeWebp80At1920(benchmark::State& state) {
  const kel::RgbaBuffer& image = resized();
  for (auto _ : state) {
    auto out = kel::encode_image(image, "webp", 80, false);
    benchmark::DoNotOptimize(out.ok());
  }
}
BENCHMARK(BM_EncodeWebp80At1920)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_JpegTargetSearch300KbAt1920(benchmark::State& state) {
  const kel::RgbaBuffer& image = resized();
  for (auto _ : state) {
    // 300 KiB target, searched on the resized image.
    auto out = kel::find_quality_for_target(image, "jpeg", 300 * 1024);
    benchmark::DoNotOptimize(out.ok());
  }
}
BENCHMARK(BM_JpegTargetSearch300KbAt1920)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
