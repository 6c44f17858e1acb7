/*
 * Checks probe_image, which reports format, file size, dimensions, page count and alpha from a
 * file's header without decoding its pixels. The tests tie it to decode_image: probed sizes follow
 * EXIF or HEIF orientation the same way the decoded image does. Every listed failure must also
 * give the same message from both functions. ProbeImageTest gives each test a temporary directory
 * and a helper that writes bytes to a named file inside it.
 */
#include "codec/probe.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decode.hpp"
#include "codec/decode_fixtures.hpp"
#include "codec/heif_fixture.hpp"
#include "codec/messages.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fx = test::decode_fixtures;
namespace hx = test::heif_fixture;

class ProbeImageTest : public ::testing::Test {
 protected:
  // Writes the bytes into the fixture's temporary directory under the given name and returns the
  // full path that probe_image and decode_image take.
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.file(name);
    test::write_file(path, bytes);
    return path;
  }

  // Owns the temporary directory that holds every file a test writes.
  test::TempDir dir_;
};

TEST_F(ProbeImageTest, ReportsWhatTheFileListShows) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="5"/>)";
  struct Case {
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string format;
    std::uint32_t width, height, pages;
    bool has_alpha;
  };
  // The format comes from the content, not the extension, so PNG bytes named photo.avif probe as
  // png. An RGBA PNG counts as having alpha even when it is opaque, a GIF reports its seven frames
  // as pages, and the SVG width of 10.2 is expected to come out as 11.
  const std::vector<Case> cases = {
      {"grey.png", fx::png(6, 4, fx::PngKind::Grey), "png", 6, 4, 1, false},
      {"opaque-rgba.png", fx::png(6, 4, fx::PngKind::Rgba), "png", 6, 4, 1, true},
      {"photo.jpg", fx::jpeg(16, 8), "jpeg", 16, 8, 1, false},
      {"moving.gif", fx::gif(5, 3, 7), "gif", 5, 3, 7, true},
      {"photo.avif", fx::png(6, 4, fx::PngKind::Rgb), "png", 6, 4, 1, false},
      {"drawing.svg", {svg.begin(), svg.end()}, "svg", 11, 5, 1, true},
      // Only the header is read: damaged pixel data shows up when the job decodes.
      {"damaged.png", fx::png_with_broken_pixels(9, 7), "png", 9, 7, 1, true},
  };
  for (const Case& c : cases) {
    const std::string path = write(c.file, c.bytes);
    auto probe = probe_image(path);
    ASSERT_TRUE(probe.ok()) << c.file << ": " << probe.error();
    EXPECT_EQ(probe->format, c.format) << c.file;
    // size is the byte length of the file as written.
    EXPECT_EQ(probe->size, c.bytes.size()) << c.file;
    EXPECT_EQ(probe->width, c.width) << c.file;
    EXPECT_EQ(probe->height, c.height) << c.file;
    EXPECT_EQ(probe->pages, c.pages) << c.file;
    EXPECT_EQ(probe->has_alpha, c.has_alpha) << c.file;
  }
}

TEST_F(ProbeImageTest, SizeIsAfterOrientationWhileDecodingKeepsTheStoredSize) {
  struct Case {
    int orientation;
    std::uint32_t width, height;
  };
  // Orientations 5 to 8 swap the sides, so a stored 48x32 JPEG probes as 32x48. decode_image keeps
  // 48x32 as its source size but returns an image whose sides match the probe.
  for (const Case& c : std::vector<Case>{{1, 48, 32},
                                         {2, 48, 32},
                                         {3, 48, 32},
                                         {4, 48, 32},
                                         {5, 32, 48},
                                         {6, 32, 48},
                                         {7, 32, 48},
                                         {8, 32, 48}}) {
    const std::string path = write("turned.jpg", fx::jpeg(48, 32, c.orientation));
    auto probe = probe_image(path);
    ASSERT_TRUE(probe.ok()) << probe.error();
    EXPECT_EQ(probe->width, c.width) << "orientation " << c.orientation;
    EXPECT_EQ(probe->height, c.height) << "orientation " << c.orientation;

    auto decoded = decode_image(path);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->source_width, 48u) << "orientation " << c.orientation;
    EXPECT_EQ(decoded->source_height, 32u) << "orientation " << c.orientation;
    EXPECT_EQ(decoded->image.width, probe->width) << "orientation " << c.orientation;
    EXPECT_EQ(decoded->image.height, probe->height) << "orientation " << c.orientation;
  }
}

TEST_F(ProbeImageTest, HeifIsProbedFromItsContainer) {
  // A missing encoder makes the test fail rather than be skipped.
  ASSERT_TRUE(hx::have_encoder(heif_compression_HEVC)) << "libheif has no HEVC encoder";
  hx::Spec spec;
  spec.width = 40;
  spec.height = 24;
  spec.alpha = true;
  // Rotating the stored 40x24 image by 270 degrees makes the probed size 24x40.
  spec.orientation = heif_orientation_rotate_270_cw;
  const std::vector<std::uint8_t> bytes = hx::make(spec);
  auto probe = probe_image(write("photo.heic", bytes));
  ASSERT_TRUE(probe.ok()) << probe.error();
  EXPECT_EQ(probe->format, "heif");
  EXPECT_EQ(probe->size, bytes.size());
  EXPECT_EQ(probe->width, 24u);
  EXPECT_EQ(probe->height, 40u);
  EXPECT_EQ(probe->pages, 1u);
  EXPECT_TRUE(probe->has_alpha);

  ASSERT_TRUE(hx::have_encoder(heif_compression_AV1)) << "libheif has no AV1 encoder";
  // Probes although it cannot be decoded.
  const std::string av1 = write("av1.heic", hx::av1_in_mif1({.width = 32, .height = 16}));
  auto av1_probe = probe_image(av1);
  ASSERT_TRUE(av1_probe.ok()) << av1_probe.error();
  EXPECT_EQ(av1_probe->format, "heif");
  EXPECT_EQ(av1_probe->width, 32u);
  EXPECT_EQ(av1_probe->height, 16u);
  EXPECT_FALSE(decode_image(av1).ok());
}

TEST_F(ProbeImageTest, FailuresMatchThoseOfDecoding) {
  struct Case {
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  // Each case expects a fixed message. The inputs are unknown bytes, a 16384x16384 PNG whose
  // header alone yields kTooLarge despite broken pixels, an SVG of the same size, an unclosed SVG,
  // and a HEIF file cut off right after its ftyp brand.
  std::vector<Case> cases = {
      {"picture.xyz",
       {'j', 'u', 'n', 'k', '!', 0, 1, 2, 3},
       "处理失败：The image format could not be determined"},
      {"huge.png", fx::png_with_broken_pixels(16384, 16384), std::string(msg::kTooLarge)},
      {"wide.svg",
       [] {
         const std::string s =
             R"(<svg xmlns="http://www.w3.org/2000/svg" width="16384" height="16384"/>)";
         return std::vector<std::uint8_t>(s.begin(), s.end());
       }(),
       std::string(msg::kTooLarge)},
      {"broken.svg", {'<', 's', 'v', 'g', '>', '<', 'g'}, std::string(msg::kCorruptImage)},
      {"cut.heic",
       {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c'},
       std::string(msg::kUnrecognized)},
  };
  ASSERT_TRUE(hx::have_encoder(heif_compression_AV1)) << "libheif has no AV1 encoder";
  // HEIF content compressed with AV1 is expected to fail with kNoDecoder already at the probe.
  cases.push_back({"photo.avif", hx::make({.compression = heif_compression_AV1}),
                   std::string(msg::kNoDecoder)});
  for (const Case& c : cases) {
    const std::string path = write(c.file, c.bytes);
    auto probe = probe_image(path);
    ASSERT_FALSE(probe.ok()) << c.file;
    EXPECT_EQ(probe.error(), c.message) << c.file;
    auto decoded = decode_image(path);
    ASSERT_FALSE(decoded.ok()) << c.file;
    // Decoding must fail in the same way, with an identical message.
    EXPECT_EQ(decoded.error(), probe.error()) << c.file;
  }

  // An empty file must fail with a message that humanize_error leaves unchanged, so it is already
  // in its user-facing form.
  auto empty = probe_image(write("a.png", {}));
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(humanize_error(empty.error()), empty.error());

  // Nothing was written under this name, so probing it must report kNotFound.
  auto missing = probe_image(dir_.file("gone.jpg"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::string(msg::kNotFound));
}

}  // namespace
}  // namespace kel
