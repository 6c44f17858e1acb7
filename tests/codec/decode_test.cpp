/*
 * Tests decode_image end to end. Each case writes fixture bytes under a chosen file name in a
 * per-test temporary directory, decodes that path, and checks the outcome. Checks cover the
 * reported format, frame count, alpha flag, source and output sizes, pixel values, or the
 * user-facing error text. PNG, JPEG and GIF bytes come from decode_fixtures, and HEIF and AVIF
 * containers from heif_fixture. Several cases pair a misleading extension with real content, so
 * format detection is shown to follow the bytes rather than the name.
 */
#include "codec/decode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/decode_fixtures.hpp"
#include "codec/heif_fixture.hpp"
#include "codec/messages.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fx = test::decode_fixtures;
namespace hx = test::heif_fixture;

// Each test gets its own TempDir. The two write overloads take binary bytes or text, and both
// return the full path for decode_image.
class DecodeImageTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.file(name);
    test::write_file(path, bytes);
    return path;
  }
  std::string write(const std::string& name, std::string_view text) {
    const std::string path = dir_.file(name);
    test::write_file(path, text);
    return path;
  }

  test::TempDir dir_;
};

// Compares one pixel of a tightly packed RGBA buffer whose row stride is width × 4. For a 48-wide
// image, pixel (40, 8) starts at byte (8 × 48 + 40) × 4 = 1696. Colour may be off by up to 16 to
// allow for JPEG loss, but alpha must match exactly.
void expect_near_pixel(const RgbaBuffer& image, std::uint32_t x, std::uint32_t y, fx::Rgba want) {
  const std::uint8_t* px = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  EXPECT_NEAR(px[0], want.r, 16) << "at " << x << "," << y;
  EXPECT_NEAR(px[1], want.g, 16) << "at " << x << "," << y;
  EXPECT_NEAR(px[2], want.b, 16) << "at " << x << "," << y;
  EXPECT_EQ(px[3], want.a) << "at " << x << "," << y;
}

TEST_F(DecodeImageTest, LibraryFormatsReportNameFramesAndAlphaChannel) {
  struct Case {
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string format;
    std::uint32_t frames;
    bool has_alpha;
  };
  const std::vector<Case> cases = {
      {"grey.png", fx::png(6, 4, fx::PngKind::Grey), "png", 1, false},
      {"rgb.png", fx::png(6, 4, fx::PngKind::Rgb), "png", 1, false},
      // An alpha channel counts even when every pixel is opaque.
      {"opaque-rgba.png", fx::png(6, 4, fx::PngKind::Rgba), "png", 1, true},
      {"photo.jpg", fx::jpeg(16, 8), "jpeg", 1, false},
      // GIF frames are decoded as RGBA, so a GIF always has an alpha channel.
      {"moving.gif", fx::gif(5, 3, 4), "gif", 4, true},
      {"still.gif", fx::gif(5, 3, 1), "gif", 1, true},
      // Content decides over the extension.
      {"photo.avif", fx::png(6, 4, fx::PngKind::Rgb), "png", 1, false},
      {"image.heic", fx::jpeg(16, 8), "jpeg", 1, false},
  };
  for (const Case& c : cases) {
    auto decoded = decode_image(write(c.file, c.bytes));
    ASSERT_TRUE(decoded.ok()) << c.file << ": " << decoded.error();
    EXPECT_EQ(decoded->format, c.format) << c.file;
    EXPECT_EQ(decoded->frames, c.frames) << c.file;
    EXPECT_EQ(decoded->has_alpha, c.has_alpha) << c.file;
    // None of these formats carries an orientation, so the output size must equal the stored size.
    EXPECT_EQ(decoded->image.pixels.size(), decoded->image.byte_size()) << c.file;
    EXPECT_EQ(decoded->source_width, decoded->image.width) << c.file;
    EXPECT_EQ(decoded->source_height, decoded->image.height) << c.file;
  }
}

TEST_F(DecodeImageTest, GreyIsSpreadAndMissingAlphaIsOpaque) {
  // Grey levels are 0, 100 and 200 along x, taken from the red value. The alpha of 0 is never
  // stored in a grey PNG, so the decoded alpha must come back as 255.
  auto decoded = decode_image(write("grey.png", fx::png(3, 2, fx::PngKind::Grey, [](auto x, auto) {
                                      return fx::Rgba{static_cast<std::uint8_t>(x * 100), 0, 0, 0};
                                    })));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // The first 12 bytes are the three RGBA pixels of row 0.
  const std::vector<std::uint8_t> first_row(decoded->image.pixels.begin(),
                                            decoded->image.pixels.begin() + 12);
  EXPECT_EQ(first_row,
            (std::vector<std::uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 200, 200, 200, 255}));
}

TEST_F(DecodeImageTest, ExifOrientationIsAppliedToPixelsButNotToTheSourceSize) {
  const std::uint32_t w = 48;
  const std::uint32_t h = 32;
  const fx::PixelFn stored = fx::quadrants(w, h);
  // Sample points in the middle of each quadrant of the stored image.
  const fx::Rgba tl = stored(8, 8), tr = stored(40, 8), bl = stored(8, 24), br = stored(40, 24);

  struct Case {
    int orientation;
    std::uint32_t width, height;
    // Expected colour at the top-left and top-right sample points of the result.
    fx::Rgba top_left, top_right;
  };
  const std::vector<Case> cases = {
      {1, 48, 32, tl, tr}, {2, 48, 32, tr, tl},  // mirrored
      {3, 48, 32, br, bl},                       // half turn
      {6, 32, 48, bl, tl},                       // quarter turn clockwise
      {8, 32, 48, tr, br},                       // quarter turn anticlockwise
  };
  for (const Case& c : cases) {
    // Every case writes to the same file name, replacing the previous case's file.
    auto decoded = decode_image(write("turned.jpg", fx::jpeg(w, h, c.orientation, stored)));
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    EXPECT_EQ(decoded->source_width, w);
    EXPECT_EQ(decoded->source_height, h);
    // Orientations 6 and 8 swap the sides to 32 × 48, while the source size above stays 48 × 32.
    ASSERT_EQ(decoded->image.width, c.width);
    ASSERT_EQ(decoded->image.height, c.height);
    expect_near_pixel(decoded->image, 8, 8, c.top_left);
    // The second sample sits 8 pixels from the right edge: x = 40 for the 48-wide results and x =
    // 24 for the 32-wide ones.
    expect_near_pixel(decoded->image, c.width - 8, 8, c.top_right);
  }
}

TEST_F(DecodeImageTest, FailuresAreWordedForTheUser) {
  struct Case {
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  std::vector<Case> cases = {
      {"picture.xyz",
       {'j', 'u', 'n', 'k', '!', 0, 1, 2, 3},
       "处理失败：The image format could not be determined"},
      {"huge.png", fx::png_with_broken_pixels(16384, 16384), std::string(msg::kTooLarge)},
      {"broken.svg", {'<', 's', 'v', 'g', '>', '<', 'g'}, std::string(msg::kCorruptImage)},
  };
  // This assert stops the test before the loop, so none of the cases, including the earlier ones,
  // runs without an AV1 encoder.
  ASSERT_TRUE(hx::have_encoder(heif_compression_AV1)) << "libheif has no AV1 encoder";
  // Major brand "avif": the image decoding library has no AVIF decoder.
  cases.push_back({"photo.avif", hx::make({.compression = heif_compression_AV1}),
                   std::string(msg::kNoDecoder)});
  // The same AV1 image in a HEIF file goes to libheif, which decodes HEVC only.
  cases.push_back({"av1.heic", hx::av1_in_mif1({}), std::string(msg::kUnrecognized)});
  for (const Case& c : cases) {
    auto decoded = decode_image(write(c.file, c.bytes));
    ASSERT_FALSE(decoded.ok()) << c.file;
    EXPECT_EQ(decoded.error(), c.message) << c.file;
  }

  // This name was never written, so the path does not exist.
  auto missing = decode_image(dir_.file("gone.png"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::string(msg::kNotFound));
}

// Covers a zero-byte file and a PNG whose header reads but whose pixels do not. Both files exist,
// so neither may be reported as not found.
TEST_F(DecodeImageTest, EmptyOrDamagedPngFailsThroughTheDecodersText) {
  for (const auto& [file, bytes] : std::vector<std::pair<std::string, std::vector<std::uint8_t>>>{
           {"a.png", {}}, {"pixels.png", fx::png_with_broken_pixels(8, 8)}}) {
    auto decoded = decode_image(write(file, bytes));
    ASSERT_FALSE(decoded.ok()) << file;
    // Worded once and stable: running it through the mapping again changes nothing.
    EXPECT_EQ(humanize_error(decoded.error()), decoded.error()) << file;
    EXPECT_NE(decoded.error(), std::string(msg::kNotFound)) << file;
  }
}

TEST_F(DecodeImageTest, HeifFilesGoThroughLibheif) {
  ASSERT_TRUE(hx::have_encoder(heif_compression_HEVC)) << "libheif has no HEVC encoder";
  hx::Spec spec;
  spec.width = 40;
  spec.height = 24;
  spec.alpha = true;
  // The 40 × 24 image is rotated a quarter turn, giving 24 × 40.
  spec.orientation = heif_orientation_rotate_90_cw;
  auto decoded = decode_image(write("photo.heic", hx::make(spec)));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->format, "heif");
  EXPECT_EQ(decoded->image.width, 24u);
  EXPECT_EQ(decoded->image.height, 40u);
  // The container's rotation is part of the stored size.
  EXPECT_EQ(decoded->source_width, 24u);
  EXPECT_EQ(decoded->source_height, 40u);
  EXPECT_EQ(decoded->frames, 1u);
  EXPECT_TRUE(decoded->has_alpha);
}

TEST_F(DecodeImageTest, SvgDocumentsAreRasterisedAtTheirOwnSize) {
  const std::string doc =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="5"><rect width="3" height="3" fill="#fff"/></svg>)";
  auto decoded = decode_image(write("drawing.svg", doc));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->format, "svg");
  // The declared width of 10.2 yields 11, so fractional sizes are rounded up rather than to the
  // nearest integer.
  EXPECT_EQ(decoded->image.width, 11u);
  EXPECT_EQ(decoded->image.height, 5u);
  EXPECT_EQ(decoded->source_width, 11u);
  EXPECT_EQ(decoded->source_height, 5u);
  EXPECT_EQ(decoded->frames, 1u);
  EXPECT_TRUE(decoded->has_alpha);  // always, even for an opaque drawing

  // Recognised by content whatever the name.
  auto by_content =
      decode_image(write("drawing.txt", "\n  <svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
  ASSERT_TRUE(by_content.ok()) << by_content.error();
  EXPECT_EQ(by_content->format, "svg");
  EXPECT_EQ(by_content->image.width, 100u);
}

}  // namespace
}  // namespace kel
