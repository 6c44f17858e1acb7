// A JPEG may put any number of marker segments before its picture. Listing it and running a job on
// it read them in time linear in the file, and still use the first EXIF block and the profile.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include "codec/metadata.hpp"
#include "codec/probe.hpp"
#include "engine/file_pipeline.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Two megabytes of segments. Kept in a list walked from its head for each new one, they took far
// longer than the bound to read; in linear time they take a few milliseconds.
constexpr int kSegments = 200'000;
constexpr std::chrono::seconds kBound{10};

// The smallest header an RGB profile is carried with.
Bytes rgb_profile() {
  Bytes profile(132, 0);
  profile[3] = static_cast<std::uint8_t>(profile.size());
  std::memcpy(profile.data() + 16, "RGB ", 4);
  std::memcpy(profile.data() + 36, "acsp", 4);
  return profile;
}

Bytes text_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

struct Case {
  const char* name;
  test::JpegSegments repeated;
  // A profile of more pieces than one can have is not carried.
  bool carries_profile;
};

TEST(RepeatedSegments, AreReadInLinearTimeAndTheFirstExifStillCounts) {
  const Case cases[] = {
      {"empty EXIF blocks", {JPEG_APP0 + 1, text_bytes({"Exif\0\0", 6}), kSegments}, true},
      {"profile pieces", {JPEG_APP0 + 2, text_bytes({"ICC_PROFILE\0\1\1", 14}), kSegments}, false},
      {"comments", {JPEG_COM, text_bytes("x"), kSegments}, true},
  };
  const Bytes profile = rgb_profile();
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::JpegOptions options;
    options.exif = test::make_exif(6);
    options.repeated = c.repeated;
    options.icc = profile;
    const std::string path = dir.file("many.jpg");
    test::write_file(path, test::make_jpeg(test::quadrants(64, 48), options));

    test::finish_within(kBound, std::string("listing a file of ") + c.name, [&] {
      const auto probe = probe_image(path);
      ASSERT_TRUE(probe.ok()) << probe.error();
      EXPECT_EQ(probe->width, 48u);
      EXPECT_EQ(probe->height, 64u);
    });

    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "keeping metadata" : "without metadata");
      JobOptions job = default_job_options();
      job.outputFormat = "jpeg";
      job.keepMetadata = keep;
      job.output.dir = dir.file("out");
      job.output.conflict = "overwrite";
      ReservedPaths reserved;
      FileResult result;
      test::finish_within(kBound, std::string("a job on a file of ") + c.name, [&] {
        result = process_file({"id", path, dir.path().string(), 0, 0, 0}, job, 0, reserved);
      });
      ASSERT_EQ(result.status, "done") << result.message;
      EXPECT_EQ(result.width, 48u);
      EXPECT_EQ(result.height, 64u);
      EXPECT_LT(result.outputSize, result.inputSize / 100);

      const CarriedMetadata carried = read_file_metadata(result.outputPath);
      EXPECT_EQ(carried.exif, keep ? std::optional(test::make_exif(1)) : std::nullopt);
      EXPECT_EQ(carried.icc, keep && c.carries_profile ? std::optional(profile) : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace kel
