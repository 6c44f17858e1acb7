/*
 * Tests encode_webp in lossy and lossless mode by decoding each result with read_webp and checking
 * its size, mode, alpha and pixels. The same checks run through encode_image with "webp", using
 * both a copied and a moved buffer. Those paths must give identical bytes and the same kTooLarge
 * error when a side reaches 16384. Moving a buffer in lets the lossy path consume the pixels,
 * while the lossless path leaves them intact.
 */
#include "codec/encode_webp.hpp"

#include <gtest/gtest.h>

#include "codec/encode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

using test::read_webp;

class WebpModeTest : public ::testing::TestWithParam<bool> {};

TEST_P(WebpModeTest, SinglePixelEncodes) {
  // The solid colour arguments are r, g, b, a, so this is one opaque pixel.
  auto webp = encode_webp(test::solid(1, 1, 10, 200, 30, 255), 80, GetParam());
  ASSERT_TRUE(webp.ok()) << webp.error();
  const auto info = read_webp(*webp);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 1);
  EXPECT_EQ(info.height, 1);
  EXPECT_EQ(info.lossless, GetParam());
}

TEST_P(WebpModeTest, SideOverTheWebpLimitIsThePerFileSizeMessage) {
  // 16384 is one past the largest accepted side, tried once for the width and once for the height.
  for (const auto& [width, height] : {std::pair{16'384u, 1u}, std::pair{1u, 16'384u}}) {
    const RgbaBuffer image = test::solid(width, height, 1, 2, 3, 255);
    auto webp = encode_webp(image, 80, GetParam());
    ASSERT_FALSE(webp.ok());
    EXPECT_EQ(webp.error(), msg::kTooLarge);
    // Both encode_image overloads, by const reference and by rvalue, must pass the same message
    // through unchanged.
    auto dispatched = encode_image(image, "webp", 80, GetParam());
    ASSERT_FALSE(dispatched.ok());
    EXPECT_EQ(dispatched.error(), msg::kTooLarge);
    RgbaBuffer taken = image;
    auto moved = encode_image(std::move(taken), "webp", 80, GetParam());
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(moved.error(), msg::kTooLarge);
  }
}

TEST_P(WebpModeTest, LargestSideStillEncodes) {
  // 16383 is the largest side that still encodes.
  auto webp = encode_webp(test::solid(16'383, 2, 1, 2, 3, 255), 80, GetParam());
  ASSERT_TRUE(webp.ok()) << webp.error();
  EXPECT_EQ(read_webp(*webp).width, 16'383);
}

// Names the instances "Lossy" and "Lossless" instead of 0 and 1.
INSTANTIATE_TEST_SUITE_P(LossyAndLossless, WebpModeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Lossless" : "Lossy"; });

// Handing the pixels over changes nothing in the file: the lossy encoder reads them in place
// (odd sizes, so rows are not a multiple of any block) and releases them; lossless copies them
// and leaves them as they were.
TEST(WebpEncoder, TakingThePixelsGivesTheSameBytes) {
  for (bool alpha : {false, true}) {
    for (bool lossless : {false, true}) {
      SCOPED_TRACE(testing::Message()
                   << (alpha ? "alpha" : "opaque") << (lossless ? " lossless" : " lossy"));
      const RgbaBuffer image = test::photo_like(37, 23, alpha);
      auto copied = encode_webp(image, 70, lossless);
      ASSERT_TRUE(copied.ok()) << copied.error();
      RgbaBuffer taken = image;
      auto moved = encode_webp(std::move(taken), 70, lossless);
      ASSERT_TRUE(moved.ok()) << moved.error();
      // The moved-in buffer must produce exactly the same bytes as the copied one.
      EXPECT_EQ(*moved, *copied);
      if (lossless) {
        EXPECT_EQ(taken.pixels, image.pixels);
      } else {
        EXPECT_TRUE(taken.pixels.empty());
      }
      // The dispatcher's rvalue path must match the direct encode too.
      RgbaBuffer dispatched = image;
      auto through_dispatch = encode_image(std::move(dispatched), "webp", 70, lossless);
      ASSERT_TRUE(through_dispatch.ok()) << through_dispatch.error();
      EXPECT_EQ(*through_dispatch, *copied);
    }
  }
}

TEST(WebpEncoder, LosslessKeepsEveryVisiblePixel) {
  RgbaBuffer image = test::photo_like(37, 23, true);
  image.pixels[3] = 0;  // a fully transparent corner whose colour need not survive
  auto webp = encode_webp(image, 50, true);
  ASSERT_TRUE(webp.ok());
  const auto info = read_webp(*webp);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.rgba.size(), image.pixels.size());
  // Steps one pixel (4 bytes) at a time. Alpha is compared everywhere, but colour only where alpha
  // is nonzero.
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(info.rgba[i + 3], image.pixels[i + 3]) << "pixel " << i / 4;
    if (image.pixels[i + 3] == 0) continue;
    for (int c = 0; c < 3; ++c)
      EXPECT_EQ(info.rgba[i + c], image.pixels[i + c]) << "pixel " << i / 4;
  }
}

TEST(WebpEncoder, LosslessIgnoresQuality) {
  const RgbaBuffer image = test::photo_like(24, 24);
  auto low = encode_webp(image, 1, true);
  auto high = encode_webp(image, 100, true);
  ASSERT_TRUE(low.ok());
  ASSERT_TRUE(high.ok());
  // Quality 1 and quality 100 must give identical bytes.
  EXPECT_EQ(*low, *high);
}

TEST(WebpEncoder, LossyKeepsTransparency) {
  RgbaBuffer image = test::solid(16, 16, 90, 120, 150, 255);
  // The first 8 rows of 16 pixels make 128 pixels; byte i * 4 + 3 is each one's alpha.
  for (std::size_t i = 0; i < 8 * 16; ++i) image.pixels[i * 4 + 3] = 0;  // top half clear
  auto webp = encode_webp(image, 75, false);
  ASSERT_TRUE(webp.ok());
  const auto info = read_webp(*webp);
  ASSERT_TRUE(info.ok);
  EXPECT_FALSE(info.lossless);
  EXPECT_TRUE(info.has_alpha);
  // rgba[3] is the top-left alpha (cleared), and back() is the bottom-right alpha (opaque).
  EXPECT_EQ(info.rgba[3], 0);
  EXPECT_EQ(info.rgba.back(), 255);
}

TEST(WebpEncoder, LossyFollowsQuality) {
  const RgbaBuffer image = test::photo_like(64, 64);
  auto low = encode_webp(image, 10, false);
  auto high = encode_webp(image, 95, false);
  ASSERT_TRUE(low.ok());
  ASSERT_TRUE(high.ok());
  // A lower quality must give a smaller file, while high quality stays close to the source.
  EXPECT_LT(low->size(), high->size());
  const auto decoded = read_webp(*high);
  ASSERT_TRUE(decoded.ok);
  EXPECT_FALSE(decoded.has_alpha);
  EXPECT_LT(test::rgb_error(image.pixels, decoded.rgba).mean, 4.0);
}

}  // namespace
}  // namespace kel
