/*
 * Checks the preview path. preview_size fits a size into a square, and make_preview decodes a
 * file, shrinks it and returns a base64 WebP data URL. decode_image_at_least lets a JPEG be
 * decoded at a reduced scale. One size table drives both the arithmetic test and a full round trip
 * through a PNG file. The other tests check lossiness and colour, the JPEG scaling choice, and
 * that decoding errors reach the caller unchanged.
 */
#include "codec/preview.hpp"

#include <webp/decode.h>

#include <string>

#include <gtest/gtest.h>

#include "codec/base64.hpp"
#include "codec/container_fixtures.hpp"
#include "codec/decode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/messages.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

// Each preview must begin with this prefix, which the tests strip before base64-decoding the rest.
constexpr std::string_view kPrefix = "data:image/webp;base64,";

struct SizeCase {
  std::string name;
  std::uint32_t width, height, max_side;
  std::uint32_t want_width, want_height;
};

// Each case expects the longer side to become max_side and the other side to be scaled by the same
// factor, rounded half up, never below 1 and never enlarged: 4000x3000 at 256 gives factor 0.064,
// so 3000 becomes 192; 200x101 at 100 gives 50.5, which becomes 51; 5000x10 at 100 gives 0.2,
// which is raised to 1; 120x80 at 100 gives 66.7, which becomes 67; a max_side of 0 behaves like
// 1.
const std::vector<SizeCase> kSizeCases = {
    {"Shrinks4000x3000To256", 4000, 3000, 256, 256, 192},
    {"HalfRoundsUp", 200, 101, 100, 100, 51},
    {"ExactFitIsKept", 100, 100, 100, 100, 100},
    {"SmallerIsNeverEnlarged", 50, 30, 256, 50, 30},
    {"ThinSideRaisedToOne", 5000, 10, 100, 100, 1},
    {"TallImage", 10, 5000, 100, 1, 100},
    {"ZeroActsAsOne", 30, 20, 0, 1, 1},
    {"ZeroOnOnePixel", 1, 1, 0, 1, 1},
    {"OneSideOver", 120, 80, 100, 100, 67},
};

class PreviewSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(PreviewSizeTest, FitsTheSquare) {
  const auto& c = GetParam();
  const PreviewSize size = preview_size(c.width, c.height, c.max_side);
  EXPECT_EQ(size.width, c.want_width);
  EXPECT_EQ(size.height, c.want_height);
}

// The whole road: a PNG file decoded, shrunk, encoded, and read back from the data URL.
TEST_P(PreviewSizeTest, DataUrlHoldsAWebpOfThatSize) {
  const auto& c = GetParam();
  test::TempDir dir;
  const std::string path = dir.file("image.png");
  test::write_file(path, test::png_file(test::solid(c.width, c.height, 30, 140, 220, 255)));

  const auto preview = make_preview(path, c.max_side);
  ASSERT_TRUE(preview.ok()) << preview.error();
  ASSERT_TRUE(preview->starts_with(kPrefix));
  const std::string_view text = std::string_view(*preview).substr(kPrefix.size());
  // Padded base64 text always has a length that is a multiple of four.
  EXPECT_EQ(text.size() % 4, 0u);
  const auto webp = base64_decode(text);
  ASSERT_TRUE(webp.has_value());
  int width = 0, height = 0;
  // WebPGetInfo reads only the bitstream header, so this checks the encoded dimensions without
  // decoding pixels.
  ASSERT_TRUE(WebPGetInfo(webp->data(), webp->size(), &width, &height));
  EXPECT_EQ(width, static_cast<int>(c.want_width));
  EXPECT_EQ(height, static_cast<int>(c.want_height));
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewSizeTest, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return info.param.name; });

TEST(Preview, IsLossyAndKeepsTheColours) {
  test::TempDir dir;
  const std::string path = dir.file("photo.jpg");
  test::write_file(path, test::jpeg_file(test::solid(300, 200, 30, 140, 220, 255)));
  // 300x200 fitted into 128 keeps 128 for the wide side, and 200*128/300 is 85.3, so the height is
  // 85.
  const auto preview = make_preview(path, 128);
  ASSERT_TRUE(preview.ok()) << preview.error();
  const auto webp = base64_decode(std::string_view(*preview).substr(kPrefix.size()));
  ASSERT_TRUE(webp.has_value());
  const auto back = test::read_webp(*webp);
  ASSERT_TRUE(back.ok);
  EXPECT_FALSE(back.lossless);
  EXPECT_EQ(back.width, 128);
  EXPECT_EQ(back.height, 85);
  // The reference is the same solid colour at the preview size, so the per-channel error measures
  // only the loss from lossy encoding, which must stay at 6 or below.
  const auto error = test::rgb_error(test::solid(128, 85, 30, 140, 220, 255).pixels, back.rgba);
  EXPECT_LE(error.max, 6);
}

// A preview needs no more of a large JPEG than its own size: libjpeg leaves out the rest, at a
// half, a quarter or an eighth. Every other picture is decoded whole.
TEST(DecodeImageAtLeast, ShrinksALargeJpegNoFurtherThanAsked) {
  const RgbaBuffer picture = test::quadrants(2001, 1001);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> file;
    std::uint32_t longer_side;
    std::uint32_t want_width, want_height;
  };
  // The picture is 2001x1001 and scaled sides round up, so an eighth is 251x126 and a quarter is
  // 501x251. A request of 128 or 250 is met by an eighth, 300 needs a quarter because 251 falls
  // short, 600 needs a half (1001x501), and 1001 expects the whole picture. EXIF orientation 6
  // swaps the decoded sides to 126x251, and a PNG is never scaled.
  const std::vector<Case> cases = {
      {"ToAnEighth", test::make_jpeg(picture), 128, 251, 126},
      {"ToAHalf", test::make_jpeg(picture), 600, 1001, 501},
      {"WholeWhenAHalfWouldBeSmaller", test::make_jpeg(picture), 1001, 2001, 1001},
      {"Progressive", test::make_jpeg(picture, {.progressive = true}), 250, 251, 126},
      {"TurnedByItsExif", test::make_jpeg(picture, {.exif = test::make_exif(6)}), 128, 126, 251},
      {"Grey", test::make_jpeg(picture, {.color = test::JpegColor::Grey}), 128, 251, 126},
      {"Cmyk", test::make_jpeg(picture, {.color = test::JpegColor::Cmyk}), 300, 501, 251},
      {"PngWhole", test::png_file(picture), 128, 2001, 1001},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    test::write_file(path, c.file);
    const auto decoded = decode_image_at_least(path, c.longer_side);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->image.width, c.want_width);
    EXPECT_EQ(decoded->image.height, c.want_height);
    // The source size is the stored JPEG size before any scaling or turning, in every case.
    EXPECT_EQ(decoded->source_width, 2001u);
    EXPECT_EQ(decoded->source_height, 1001u);
    // A grey decode has no colour to compare, and a turned picture has its quadrants moved, so
    // neither can match unturned colour quadrants.
    if (c.name == "Grey" || c.name == "TurnedByItsExif") continue;
    // The same picture, only smaller: the quadrants keep their colours.
    const RgbaBuffer smaller = test::quadrants(c.want_width, c.want_height);
    EXPECT_LE(test::rgb_error(smaller.pixels, decoded->image.pixels).mean, 4.0);
  }
}

TEST(Preview, DecodingFailuresPassThroughUnchanged) {
  test::TempDir dir;
  const std::string missing = dir.file("missing.png");
  const auto gone = make_preview(missing, 128);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), msg::kNotFound);

  const std::string garbage = dir.file("notes.png");
  test::write_file(garbage, std::string_view("not an image at all"));
  const auto refused = make_preview(garbage, 128);
  ASSERT_FALSE(refused.ok());
  // For unreadable content the preview must report exactly the message decode_image gives for the
  // same file.
  const auto decoded = decode_image(garbage);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(refused.error(), decoded.error());
}

}  // namespace
}  // namespace kel
