/*
 * Checks that encode_image turns a format name, a quality and a lossless flag into the right
 * encoder's output. Quality is clamped to 1..100 before any encoder sees it. The names "png",
 * "webp", "tiff" and "avif" pick their formats, judged by each file's leading bytes. Any other
 * name, including "PNG", "jpg", "gif" and the empty string, falls back to JPEG. The release
 * callback must fire exactly once, after the pixels are emptied, for lossy WebP, JPEG and AVIF,
 * and never for lossless WebP, PNG or TIFF.
 */
#include "codec/encode.hpp"

#include <gtest/gtest.h>

#include "codec/encode_jpeg.hpp"
#include "codec/encoder_fixtures.hpp"

namespace kel {
namespace {

TEST(EncodeDispatch, QualityClamp) {
  // Each pair is input and expected result: 0 is raised to 1, 101 and 255 drop to 100, and values
  // already in range pass unchanged.
  const std::pair<int, int> table[] = {{0, 1},     {1, 1},     {50, 50},  {99, 99},
                                       {100, 100}, {101, 100}, {255, 100}};
  for (const auto& [in, out] : table) {
    EXPECT_EQ(clamp_quality(static_cast<std::uint8_t>(in)), out) << in;
  }
}

TEST(EncodeDispatch, ClampedQualityReachesTheEncoder) {
  const RgbaBuffer image = test::photo_like(16, 16);
  // Byte equality with a direct encode_jpeg call at the clamped value shows that the clamp happens
  // before the encoder runs, not inside it.
  EXPECT_EQ(*encode_image(image, "jpeg", 0, false), *encode_jpeg(image, 1));
  EXPECT_EQ(*encode_image(image, "jpeg", 101, false), *encode_jpeg(image, 100));
  EXPECT_EQ(*encode_image(image, "jpeg", 57, false), *encode_jpeg(image, 57));
}

struct FormatCase {
  std::string name;
  bool lossless;
  // A string_view built from a plain literal stops at the first NUL, so "II*\0" would give only 3
  // bytes; the TIFF cases spell out the length 4 to keep the zero byte.
  std::string_view magic;
};

class EncodeFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(EncodeFormatTest, NameChoosesTheEncoder) {
  const auto& c = GetParam();
  auto bytes = encode_image(test::photo_like(9, 6), c.name, 80, c.lossless);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_TRUE(test::starts_with(*bytes, c.magic)) << "format name '" << c.name << "'";
}

// Matching is case sensitive: "PNG" gives JPEG's FF D8. The lossless flag does not rescue an
// unknown name either, as "gif" with lossless set still gives JPEG.
INSTANTIATE_TEST_SUITE_P(
    Names, EncodeFormatTest,
    ::testing::Values(FormatCase{"png", false, "\x89PNG"}, FormatCase{"png", true, "\x89PNG"},
                      FormatCase{"webp", false, "RIFF"}, FormatCase{"tiff", true, {"II*\0", 4}},
                      FormatCase{"tiff", false, {"II*\0", 4}},
                      FormatCase{"jpeg", false, "\xFF\xD8"}, FormatCase{"PNG", false, "\xFF\xD8"},
                      FormatCase{"jpg", false, "\xFF\xD8"}, FormatCase{"gif", true, "\xFF\xD8"},
                      FormatCase{"", false, "\xFF\xD8"}));

TEST(EncodeDispatch, AvifNameGivesAnAvifFile) {
  auto bytes = encode_image(test::photo_like(8, 8), "avif", 80, false);
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  // The brand check reads bytes 4 to 11, "ftyp" then "avif", so anything shorter than 12 bytes
  // would index past the end.
  ASSERT_GE(bytes->size(), 12u);
  EXPECT_EQ(std::string(bytes->begin() + 4, bytes->begin() + 12), "ftypavif");
}

// An encoder handed the image says once that it has released the pixels, and only when it has:
// the batch lets the next files in on that word.
TEST(EncodeDispatch, AnEncoderTellsWhenItHasReleasedThePixels) {
  struct Case {
    std::string_view format;
    bool lossless;
    bool releases;
  };
  for (const Case& c :
       {Case{"webp", false, true}, Case{"webp", true, false}, Case{"jpeg", false, true},
        Case{"avif", false, true}, Case{"png", false, false}, Case{"tiff", true, false}}) {
    RgbaBuffer image = test::photo_like(24, 16);
    // The reference still names the moved-from variable, so the callback can see whether the
    // encoder has already emptied its pixels at the moment it calls.
    const RgbaBuffer& seen = image;
    int told = 0;
    bool gone_when_told = true;
    auto bytes = encode_image(std::move(image), c.format, 80, c.lossless, 1, [&] {
      ++told;
      gone_when_told = gone_when_told && seen.pixels.empty();
    });
    ASSERT_TRUE(bytes.ok()) << c.format << ": " << bytes.error();
    // told counts calls, so a second call from a releasing encoder fails here just as a missing
    // one does.
    EXPECT_EQ(told, c.releases ? 1 : 0) << c.format << (c.lossless ? " lossless" : "");
    EXPECT_TRUE(gone_when_told) << c.format;
  }
}

TEST(EncodeDispatch, LosslessFlagReachesPngWebpAndTiff) {
  const RgbaBuffer image = test::photo_like(10, 10);
  auto png_palette = encode_image(image, "png", 80, false);
  auto png_full = encode_image(image, "png", 80, true);
  // Byte 25 is the IHDR colour type: 8 signature bytes, 4 length, 4 type, 4 width, 4 height, then
  // bit depth at 24. So 3 means palette and 6 means RGBA.
  EXPECT_EQ((*png_palette)[25], 3);  // IHDR colour type
  EXPECT_EQ((*png_full)[25], 6);

  auto webp_lossy = test::read_webp(*encode_image(image, "webp", 80, false));
  auto webp_lossless = test::read_webp(*encode_image(image, "webp", 80, true));
  EXPECT_FALSE(webp_lossy.lossless);
  EXPECT_TRUE(webp_lossless.lossless);

  auto tiff_jpeg = encode_image(image, "tiff", 80, false);
  auto tiff_lzw = encode_image(image, "tiff", 80, true);
  ASSERT_TRUE(tiff_jpeg.ok());
  ASSERT_TRUE(tiff_lzw.ok());
  // The hand-made file keeps the JPEG right behind the header.
  EXPECT_EQ((*tiff_jpeg)[8], 0xFF);
  EXPECT_EQ((*tiff_jpeg)[9], 0xD8);
  // Lossy and lossless TIFF must differ, so the flag has to change the output and not only the
  // header.
  EXPECT_NE(*tiff_jpeg, *tiff_lzw);
}

TEST(EncodeDispatch, JpegIgnoresTheLosslessFlag) {
  const RgbaBuffer image = test::photo_like(12, 12);
  // For JPEG the flag is accepted but the bytes are identical either way.
  EXPECT_EQ(*encode_image(image, "jpeg", 70, true), *encode_image(image, "jpeg", 70, false));
}

}  // namespace
}  // namespace kel
