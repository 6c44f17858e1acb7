#include "codec/encode_jpeg.hpp"

#include <array>

#include <gtest/gtest.h>

#include "codec/encoder_fixtures.hpp"
#include "codec/encoders.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

using test::read_jpeg;

struct SamplingCase {
  std::uint8_t quality;
  int luma_factor;  // h and v of component 0; chroma is always 1 x 1
};

class JpegSamplingTest : public ::testing::TestWithParam<SamplingCase> {};

TEST_P(JpegSamplingTest, LumaFactorsFollowTheQualityThreshold) {
  const RgbaBuffer image = test::photo_like(40, 24);
  auto jpeg = encode_jpeg(image, GetParam().quality);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  const auto info = read_jpeg(*jpeg);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.components.size(), 3u);
  EXPECT_EQ(info.components[0].h, GetParam().luma_factor);
  EXPECT_EQ(info.components[0].v, GetParam().luma_factor);
  for (int c = 1; c < 3; ++c) {
    EXPECT_EQ(info.components[c].h, 1);
    EXPECT_EQ(info.components[c].v, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Threshold, JpegSamplingTest,
                         ::testing::Values(SamplingCase{1, 2}, SamplingCase{50, 2},
                                           SamplingCase{89, 2}, SamplingCase{90, 1},
                                           SamplingCase{100, 1}));

// Sizes that end mid row batch, a single pixel, and one large enough to refill the staging
// buffer many times.
class JpegSizeTest : public ::testing::TestWithParam<std::array<std::uint32_t, 2>> {};

TEST_P(JpegSizeTest, ProgressiveFileDecodesToTheSameSize) {
  const auto [width, height] = GetParam();
  const RgbaBuffer image = test::photo_like(width, height);
  auto jpeg = encode_jpeg(image, 75);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  const auto info = read_jpeg(*jpeg);
  ASSERT_TRUE(info.ok);
  EXPECT_TRUE(info.progressive);
  EXPECT_EQ(info.warnings, 0) << "stream incomplete or damaged";
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  // Start of frame 2 (progressive DCT, Huffman) and a proper end.
  const std::vector<std::uint8_t>& bytes = *jpeg;
  bool sof2 = false;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
    sof2 |= bytes[i] == 0xFF && bytes[i + 1] == 0xC2;
  EXPECT_TRUE(sof2);
  ASSERT_GE(bytes.size(), 4u);
  EXPECT_EQ(bytes[0], 0xFF);
  EXPECT_EQ(bytes[1], 0xD8);
  EXPECT_EQ(bytes[bytes.size() - 2], 0xFF);
  EXPECT_EQ(bytes[bytes.size() - 1], 0xD9);
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegSizeTest,
                         ::testing::Values(std::array<std::uint32_t, 2>{1, 1},
                                           std::array<std::uint32_t, 2>{17, 33},
                                           std::array<std::uint32_t, 2>{3, 16},
                                           std::array<std::uint32_t, 2>{1200, 900}));

TEST(JpegEncoder, HighQualityStaysCloseToTheSource) {
  const RgbaBuffer image = test::photo_like(64, 48);
  auto jpeg = encode_jpeg(image, 95);
  ASSERT_TRUE(jpeg.ok());
  const auto info = read_jpeg(*jpeg);
  ASSERT_TRUE(info.ok);
  const auto error = test::rgb_error(image.pixels, info.rgba);
  EXPECT_LT(error.mean, 3.0);
  EXPECT_LT(error.max, 40);
}

TEST(JpegEncoder, LowerQualityGivesASmallerFile) {
  const RgbaBuffer image = test::photo_like(96, 64);
  auto low = encode_jpeg(image, 20);
  auto high = encode_jpeg(image, 95);
  ASSERT_TRUE(low.ok());
  ASSERT_TRUE(high.ok());
  EXPECT_LT(low->size(), high->size());
}

TEST(JpegEncoder, TransparentPixelsKeepTheirStoredColour) {
  const RgbaBuffer image = test::solid(16, 16, 200, 30, 90, 0);
  auto jpeg = encode_jpeg(image, 90);
  ASSERT_TRUE(jpeg.ok());
  const auto info = read_jpeg(*jpeg);
  ASSERT_TRUE(info.ok);
  EXPECT_LE(test::rgb_error(image.pixels, info.rgba).max, 3);
}

TEST(JpegEncoder, LibraryFatalErrorIsAMessageAndTheNextImageStillEncodes) {
  // Wider than any JPEG can be: the library gives up inside the compressor.
  const RgbaBuffer too_wide = test::solid(70'000, 1, 10, 20, 30, 255);
  auto refused = encode_jpeg(too_wide, 80);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), msg::kFailed);

  auto next = encode_jpeg(test::photo_like(8, 8), 80);
  ASSERT_TRUE(next.ok());
  EXPECT_TRUE(read_jpeg(*next).ok);
}

TEST(JpegEncoder, StagingBufferSize) {
  struct Case {
    std::uint32_t width, height;
    std::size_t expected;
  };
  for (const Case& c : {Case{1, 1, 4096}, Case{100, 100, 4096}, Case{400, 300, 16384},
                        Case{182, 181, 8192}, Case{1000, 1000, 65536}, Case{4000, 3000, 65536}}) {
    EXPECT_EQ(jpeg_staging_size(c.width, c.height), c.expected) << c.width << "x" << c.height;
  }
}

struct FlattenCase {
  std::array<std::uint8_t, 4> in;
  std::array<std::uint8_t, 4> out;
};

class FlattenOnWhiteTest : public ::testing::TestWithParam<FlattenCase> {};

TEST_P(FlattenOnWhiteTest, BlendsOverWhite) {
  const auto& [in, out] = GetParam();
  RgbaBuffer image{1, 1, {in.begin(), in.end()}};
  flatten_on_white(image);
  EXPECT_EQ(image.pixels, std::vector<std::uint8_t>(out.begin(), out.end()));
}

INSTANTIATE_TEST_SUITE_P(Formula, FlattenOnWhiteTest,
                         ::testing::Values(FlattenCase{{0, 0, 0, 0}, {255, 255, 255, 255}},
                                           FlattenCase{{0, 0, 0, 128}, {127, 127, 127, 255}},
                                           FlattenCase{{200, 100, 50, 64}, {241, 216, 204, 255}},
                                           FlattenCase{{255, 255, 255, 0}, {255, 255, 255, 255}},
                                           FlattenCase{{255, 0, 0, 1}, {255, 254, 254, 255}},
                                           FlattenCase{{0, 0, 0, 254}, {1, 1, 1, 255}},
                                           FlattenCase{{12, 34, 56, 255}, {12, 34, 56, 255}},
                                           FlattenCase{{0, 128, 255, 255}, {0, 128, 255, 255}}));

TEST(FlattenOnWhite, LeavesBytesBehindThePixelsAlone) {
  RgbaBuffer image{2, 1, {0, 0, 0, 0, 10, 20, 30, 40, 7, 7, 7, 7}};
  flatten_on_white(image);
  EXPECT_EQ(image.pixels[8], 7);
  EXPECT_EQ(image.pixels[11], 7);
  EXPECT_EQ(image.pixels[3], 255);
  EXPECT_EQ(image.pixels[7], 255);
}

TEST(FlattenOnWhite, OpaqueImageIsUnchanged) {
  RgbaBuffer image = test::photo_like(9, 7);
  const auto before = image.pixels;
  flatten_on_white(image);
  EXPECT_EQ(image.pixels, before);
}

}  // namespace
}  // namespace kel
