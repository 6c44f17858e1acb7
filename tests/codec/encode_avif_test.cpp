/*
 * Tests the program's AVIF encoder by decoding its output with libavif and by comparing bytes.
 * Byte comparisons cover a reference encoding built directly through libavif with rav1e, the copy
 * and move overloads, one versus four threads, and different qualities under the lossless flag. A
 * parameterised table pins the mapping from quality and the lossless flag to encoder speed and
 * quantizer. Inputs come from test::photo_like, and colour fidelity is judged by the mean and max
 * from test::rgb_error.
 */
#include <avif/avif.h>

#include <memory>

#include <gtest/gtest.h>

#include "codec/encode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/encoders.hpp"

namespace kel {
namespace {

// ok is true only when both the container decode and the RGB conversion succeed. Sizes and formats
// may already be set when the conversion fails.
struct AvifDecoded {
  bool ok = false;
  std::uint32_t width = 0, height = 0;
  bool has_alpha = false;
  avifPixelFormat yuv_format = AVIF_PIXEL_FORMAT_NONE;
  std::vector<std::uint8_t> rgba;
};

// Only the tests decode AVIF; the program itself has no AV1 decoder.
AvifDecoded decode_avif(const std::vector<std::uint8_t>& bytes) {
  AvifDecoded out;
  std::unique_ptr<avifDecoder, decltype(&avifDecoderDestroy)> decoder(avifDecoderCreate(),
                                                                      avifDecoderDestroy);
  std::unique_ptr<avifImage, decltype(&avifImageDestroy)> image(avifImageCreateEmpty(),
                                                                avifImageDestroy);
  if (avifDecoderReadMemory(decoder.get(), image.get(), bytes.data(), bytes.size()) !=
      AVIF_RESULT_OK) {
    return out;
  }
  out.width = image->width;
  out.height = image->height;
  // Alpha is reported only when the decoded image has an alpha plane.
  out.has_alpha = image->alphaPlane != nullptr;
  out.yuv_format = image->yuvFormat;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  rgb.depth = 8;
  out.rgba.resize(std::size_t{out.width} * out.height * 4);
  rgb.pixels = out.rgba.data();
  rgb.rowBytes = out.width * 4;
  out.ok = avifImageYUVToRGB(image.get(), &rgb) == AVIF_RESULT_OK;
  return out;
}

// libavif's own encoding of the image with the given AV1 encoder and the program's settings.
std::vector<std::uint8_t> reference_encoding(const RgbaBuffer& source, avifCodecChoice codec,
                                             AvifSettings settings) {
  std::unique_ptr<avifImage, decltype(&avifImageDestroy)> image(
      avifImageCreate(source.width, source.height, 8,
                      settings.full_chroma ? AVIF_PIXEL_FORMAT_YUV444 : AVIF_PIXEL_FORMAT_YUV420),
      avifImageDestroy);
  image->yuvRange = AVIF_RANGE_FULL;
  image->colorPrimaries = AVIF_COLOR_PRIMARIES_BT709;
  image->transferCharacteristics = AVIF_TRANSFER_CHARACTERISTICS_SRGB;
  image->matrixCoefficients = AVIF_MATRIX_COEFFICIENTS_BT601;
  avifRGBImage rgb;
  avifRGBImageSetDefaults(&rgb, image.get());
  rgb.format = AVIF_RGB_FORMAT_RGBA;
  // Alpha is dropped, so the reference is only comparable for opaque sources.
  rgb.ignoreAlpha = AVIF_TRUE;
  rgb.pixels = const_cast<std::uint8_t*>(source.pixels.data());
  rgb.rowBytes = source.width * 4;
  // EXPECT is used instead of ASSERT because gtest's ASSERT macros cannot be used in a function
  // that returns a value.
  EXPECT_EQ(avifImageRGBToYUV(image.get(), &rgb), AVIF_RESULT_OK);
  std::unique_ptr<avifEncoder, decltype(&avifEncoderDestroy)> encoder(avifEncoderCreate(),
                                                                      avifEncoderDestroy);
  encoder->codecChoice = codec;
  encoder->maxThreads = 1;
  encoder->speed = settings.speed;
  // Setting the minimum equal to the maximum fixes one quantizer for colour and for alpha.
  encoder->minQuantizer = encoder->maxQuantizer = settings.quantizer;
  encoder->minQuantizerAlpha = encoder->maxQuantizerAlpha = settings.quantizer;
  avifRWData data = AVIF_DATA_EMPTY;
  EXPECT_EQ(avifEncoderWrite(encoder.get(), image.get(), &data), AVIF_RESULT_OK);
  std::vector<std::uint8_t> bytes(data.data, data.data + data.size);
  avifRWDataFree(&data);
  return bytes;
}

TEST(AvifEncoder, OutputIsAnAvifFileOfTheRightSize) {
  const RgbaBuffer image = test::photo_like(24, 16);
  auto avif = encode_avif(image, 70, false);
  ASSERT_TRUE(avif.ok()) << avif.error();
  ASSERT_GE(avif->size(), 12u);
  // After the 4-byte box size come the box type ftyp and the major brand avif.
  EXPECT_EQ(std::string(avif->begin() + 4, avif->begin() + 12), "ftypavif");
  const auto decoded = decode_avif(*avif);
  ASSERT_TRUE(decoded.ok);
  EXPECT_EQ(decoded.width, 24u);
  EXPECT_EQ(decoded.height, 16u);
  EXPECT_FALSE(decoded.has_alpha);
  EXPECT_LT(test::rgb_error(image.pixels, decoded.rgba).mean, 8.0);
}

TEST(AvifEncoder, TransparencyIsKept) {
  const RgbaBuffer image = test::photo_like(16, 16, true);
  auto avif = encode_avif(image, 80, false);
  ASSERT_TRUE(avif.ok()) << avif.error();
  const auto decoded = decode_avif(*avif);
  ASSERT_TRUE(decoded.ok);
  EXPECT_TRUE(decoded.has_alpha);
  // The test expects the first pixel to be nearly transparent and the last one nearly opaque.
  EXPECT_LE(decoded.rgba[3], 8);
  EXPECT_GE(decoded.rgba.back(), 230);
}

TEST(AvifEncoder, TakingThePixelsGivesTheSameBytes) {
  for (const bool transparent : {false, true}) {
    SCOPED_TRACE(transparent ? "transparent" : "opaque");
    // The odd sides, 23 × 17, also exercise chroma subsampling at the edges.
    const RgbaBuffer image = test::photo_like(23, 17, transparent);
    auto copied = encode_avif(image, 52, false);
    ASSERT_TRUE(copied.ok()) << copied.error();
    RgbaBuffer taken = image;
    auto moved = encode_avif(std::move(taken), 52, false);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, *copied);
    // The move overload must give identical bytes and leave the moved-from buffer's pixels empty.
    // The same holds through encode_image's "avif" dispatch.
    EXPECT_TRUE(taken.pixels.empty());
    RgbaBuffer dispatched = image;
    auto through_dispatch = encode_image(std::move(dispatched), "avif", 52, false);
    ASSERT_TRUE(through_dispatch.ok()) << through_dispatch.error();
    EXPECT_EQ(*through_dispatch, *copied);
    EXPECT_TRUE(dispatched.pixels.empty());
  }
}

TEST(AvifEncoder, IsMadeByRav1e) {
  const RgbaBuffer image = test::photo_like(16, 16);
  auto avif = encode_avif(image, 60, false);
  ASSERT_TRUE(avif.ok()) << avif.error();
  const AvifSettings settings = avif_settings(60, false);
  EXPECT_EQ(*avif, reference_encoding(image, AVIF_CODEC_CHOICE_RAV1E, settings));
  // avifCodecName returns null when libaom cannot encode. When it can, the aom output must differ,
  // which shows the codec choice matters and not only the settings.
  if (avifCodecName(AVIF_CODEC_CHOICE_AOM, AVIF_CODEC_FLAG_CAN_ENCODE)) {
    EXPECT_NE(*avif, reference_encoding(image, AVIF_CODEC_CHOICE_AOM, settings));
  }
}

TEST(AvifEncoder, LosslessFlagIgnoresTheAskedQuality) {
  const RgbaBuffer image = test::photo_like(12, 12);
  // Under the lossless flag, qualities 5 and 100 must give the same bytes, and no channel may be
  // off by more than 3.
  auto low = encode_image(image, "avif", 5, true);
  auto high = encode_image(image, "avif", 100, true);
  ASSERT_TRUE(low.ok()) << low.error();
  ASSERT_TRUE(high.ok());
  EXPECT_EQ(*low, *high);
  const auto decoded = decode_avif(*low);
  ASSERT_TRUE(decoded.ok);
  EXPECT_LE(test::rgb_error(image.pixels, decoded.rgba).max, 3);
}

// Chroma is halved below quality 90 and kept whole from 90 and for the lossless flag, on odd
// sides too; on a picture too small for tiles the threads the encoder may use do not change
// its output.
TEST(AvifEncoder, ChromaFollowsTheQuality) {
  struct Case {
    std::uint32_t width, height;
    std::uint8_t quality;
    bool lossless;
    avifPixelFormat expected;
  };
  for (const Case& c : {Case{24, 16, 52, false, AVIF_PIXEL_FORMAT_YUV420},
                        Case{17, 9, 89, false, AVIF_PIXEL_FORMAT_YUV420},
                        Case{24, 16, 90, false, AVIF_PIXEL_FORMAT_YUV444},
                        Case{17, 9, 30, true, AVIF_PIXEL_FORMAT_YUV444}}) {
    const RgbaBuffer image = test::photo_like(c.width, c.height);
    auto one = encode_avif(image, c.quality, c.lossless, 1);
    // One and four threads must give identical bytes.
    auto four = encode_avif(image, c.quality, c.lossless, 4);
    ASSERT_TRUE(one.ok()) << one.error();
    ASSERT_TRUE(four.ok()) << four.error();
    EXPECT_EQ(*one, *four) << int{c.quality};
    const auto decoded = decode_avif(*one);
    ASSERT_TRUE(decoded.ok);
    EXPECT_EQ(decoded.yuv_format, c.expected) << int{c.quality} << " " << c.lossless;
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_LT(test::rgb_error(image.pixels, decoded.rgba).mean, 10.0) << int{c.quality};
  }
}

// One row of the table: the inputs to avif_settings and the speed and quantizer it must return.
struct AvifSettingsCase {
  std::uint8_t quality;
  bool lossless;
  int speed;
  int quantizer;
};

class AvifSettingsTest : public ::testing::TestWithParam<AvifSettingsCase> {};

TEST_P(AvifSettingsTest, SpeedAndQuantizer) {
  const auto& c = GetParam();
  const AvifSettings settings = avif_settings(c.quality, c.lossless);
  EXPECT_EQ(settings.speed, c.speed);
  EXPECT_EQ(settings.quantizer, c.quantizer);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AvifSettingsTest,
    ::testing::Values(AvifSettingsCase{1, false, 8, 62}, AvifSettingsCase{50, false, 8, 32},
                      AvifSettingsCase{80, false, 8, 13}, AvifSettingsCase{100, false, 8, 0},
                      AvifSettingsCase{1, true, 4, 0}, AvifSettingsCase{60, true, 4, 0}));

}  // namespace
}  // namespace kel
