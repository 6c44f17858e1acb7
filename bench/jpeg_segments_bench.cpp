// Listing and running a job on a 64 x 48 JPEG behind 100,000 marker segments (1 MB): the time to
// read the segments follows the file's size. Goal: each within 1 s.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/encode.hpp"
#include "codec/image.hpp"
#include "codec/probe.hpp"
#include "engine/file_pipeline.hpp"

namespace {

namespace fs = std::filesystem;

// With the 6-byte Exif payload, each segment is 10 bytes, so the flood comes to about 1 MB.
constexpr int kSegments = 100'000;

struct Flood {
  const char* file;
  std::uint8_t marker;
  std::string_view payload;
};
// Each payload has an explicit length because it contains NUL bytes that would end a plain C
// string.
constexpr Flood kFloods[] = {
    {"kelvanto-bench-exif-segments.jpg", 0xE1, {"Exif\0\0", 6}},
    {"kelvanto-bench-icc-segments.jpg", 0xE2, {"ICC_PROFILE\0\1\1", 14}},
    {"kelvanto-bench-comments.jpg", 0xFE, {"x", 1}},
};

// The picture as the program encodes it, the segments right behind its start marker.
std::string flooded_jpeg(const Flood& flood) {
  // A uniform grey image, so the segments rather than the picture make up most of the file.
  kel::RgbaBuffer image{64, 48, {}};
  image.pixels.assign(image.byte_size(), 160);
  const auto picture = kel::encode_image(image, "jpeg", 90, false);
  // The segment is 0xFF, the marker, then a big-endian length that counts the two length bytes and
  // the payload, e.g. 6 + 2 = 8 for Exif. The high byte is fixed at 0, so a payload must stay
  // under 254 bytes.
  std::vector<std::uint8_t> segment = {0xFF, flood.marker, 0,
                                       static_cast<std::uint8_t>(flood.payload.size() + 2)};
  segment.insert(segment.end(), flood.payload.begin(), flood.payload.end());
  // Copies the two-byte start marker, then the segments, then the rest of the encoded picture.
  std::vector<std::uint8_t> file(picture->begin(), picture->begin() + 2);
  for (int i = 0; i < kSegments; ++i) file.insert(file.end(), segment.begin(), segment.end());
  file.insert(file.end(), picture->begin() + 2, picture->end());
  const std::string path = (fs::temp_directory_path() / flood.file).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  return path;
}

// All three files are written on the first call and reused for the rest of the run. kind indexes
// kFloods, and .at throws when kind is out of range.
const std::string& flooded_path(std::int64_t kind) {
  static const std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    for (const Flood& flood : kFloods) made.push_back(flooded_jpeg(flood));
    return made;
  }();
  return paths.at(static_cast<std::size_t>(kind));
}

void BM_ListJpegOfManySegments(benchmark::State& state) {
  const std::string& path = flooded_path(state.range(0));
  for (auto _ : state) {
    auto probe = kel::probe_image(path);
    if (!probe.ok()) state.SkipWithError(probe.error().c_str());
    benchmark::DoNotOptimize(probe);
  }
}
BENCHMARK(BM_ListJpegOfManySegments)
    ->ArgName("app1_app2_com")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond);

void BM_JobOnJpegOfManySegments(benchmark::State& state) {
  const std::string& path = flooded_path(state.range(0));
  kel::JobOptions options = kel::default_job_options();
  options.outputFormat = "jpeg";
  // range(1) runs each flood both with metadata dropped and with it kept.
  options.keepMetadata = state.range(1) != 0;
  options.output.dir = (fs::temp_directory_path() / "kelvanto-bench-segments-out").string();
  options.output.conflict = "overwrite";
  const kel::JobFile file{"bench", path, fs::path(path).parent_path().string(), 0, 0, 0};
  for (auto _ : state) {
    kel::ReservedPaths reserved;
    const kel::FileResult result = kel::process_file(file, options, 0, reserved);
    if (result.status != "done") state.SkipWithError(result.message.c_str());
  }
}
BENCHMARK(BM_JobOnJpegOfManySegments)
    ->ArgNames({"app1_app2_com", "keep_metadata"})
    ->ArgsProduct({{0, 1, 2}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
