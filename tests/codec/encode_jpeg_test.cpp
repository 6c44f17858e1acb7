#include "codec/encode_jpeg.hpp"

#include <array>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/encode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/encoders.hpp"
#include "codec/jpeg/techniques.hpp"
#include "codec/jpeg_reference.hpp"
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

// Handing the pixels over changes nothing in the file; they are released once the coefficients
// are made. Both samplings, an odd size, and the dispatcher's taking entry.
TEST(JpegEncoder, TakingThePixelsGivesTheSameBytes) {
  for (std::uint8_t quality : {75, 95}) {
    SCOPED_TRACE(testing::Message() << "quality " << int{quality});
    const RgbaBuffer image = test::photo_like(41, 27);
    auto copied = encode_jpeg(image, quality);
    ASSERT_TRUE(copied.ok()) << copied.error();
    RgbaBuffer taken = image;
    auto moved = encode_jpeg(std::move(taken), quality);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, *copied);
    EXPECT_TRUE(taken.pixels.empty());
    RgbaBuffer dispatched = image;
    auto through_dispatch = encode_image(std::move(dispatched), "jpeg", quality, false);
    ASSERT_TRUE(through_dispatch.ok()) << through_dispatch.error();
    EXPECT_EQ(*through_dispatch, *copied);
  }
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

// Sizes around the block and MCU edges, in both chroma layouts: every stream must decode to
// the image's size with the layout its quality asks for, and stay close to the source.
struct OddSizeCase {
  std::uint32_t width, height;
  std::uint8_t quality;
};

class JpegOddSizeTest : public ::testing::TestWithParam<OddSizeCase> {};

TEST_P(JpegOddSizeTest, DecodesToTheSizeAndLayout) {
  const auto [width, height, quality] = GetParam();
  const RgbaBuffer image = test::photo_like(width, height);
  auto jpeg = encode_jpeg(image, quality);
  ASSERT_TRUE(jpeg.ok()) << jpeg.error();
  const auto info = read_jpeg(*jpeg);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.warnings, 0);
  EXPECT_TRUE(info.progressive);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  ASSERT_EQ(info.components.size(), 3u);
  const int luma = quality >= 90 ? 1 : 2;
  EXPECT_EQ(info.components[0].h, luma);
  EXPECT_EQ(info.components[0].v, luma);
  // As close to the source as libjpeg-turbo's own encode at that quality, give or take.
  const auto plain = read_jpeg(test::plain_libjpeg(image, quality));
  ASSERT_TRUE(plain.ok);
  const double plain_error = test::rgb_error(image.pixels, plain.rgba).mean;
  EXPECT_LT(test::rgb_error(image.pixels, info.rgba).mean, plain_error * 1.25 + 1.0);
}

INSTANTIATE_TEST_SUITE_P(Sizes, JpegOddSizeTest,
                         ::testing::Values(OddSizeCase{1, 1, 50}, OddSizeCase{1, 1, 95},
                                           OddSizeCase{2, 3, 75}, OddSizeCase{7, 5, 92},
                                           OddSizeCase{9, 17, 60}, OddSizeCase{33, 1, 80},
                                           OddSizeCase{1, 40, 90}, OddSizeCase{17, 33, 100},
                                           OddSizeCase{31, 47, 89}, OddSizeCase{65, 23, 5}));

// The size techniques, one picture and quality at a time, against the same encoder without
// trellis quantisation and, with libjpeg's tables, against libjpeg-turbo's own encode.
struct TechniqueCase {
  const char* picture;
  std::uint8_t quality;
  // How far below libjpeg-turbo's luma SSIM ours may be. Pure noise loses most: the trellis
  // drops what costs more bits than it is worth, and in noise that is much of it.
  double ssim_tolerance;
};

RgbaBuffer picture(const std::string& name) {
  if (name == "photo") return test::photo_like(96, 80);
  if (name == "colours") return test::many_colours(48, 40);
  return test::strokes_on_white(88, 72);
}

class JpegTechniqueTest : public ::testing::TestWithParam<TechniqueCase> {};

TEST_P(JpegTechniqueTest, TrellisNeverGrowsTheFileAndKeepsItsLook) {
  const RgbaBuffer image = picture(GetParam().picture);
  const std::uint8_t quality = GetParam().quality;
  auto full = encode_jpeg(image, quality);
  JpegTechniques rounding;
  rounding.trellis = false;
  auto rounded = encode_jpeg(image, quality, rounding);
  JpegTechniques libjpeg_tables;
  libjpeg_tables.luma_table = libjpeg_tables.chroma_table = libjpeg_tables.fine_dc = false;
  auto same_tables = encode_jpeg(image, quality, libjpeg_tables);
  const std::vector<std::uint8_t> plain = test::plain_libjpeg(image, quality);
  ASSERT_TRUE(full.ok());
  ASSERT_TRUE(rounded.ok());
  ASSERT_TRUE(same_tables.ok());
  ASSERT_FALSE(plain.empty());
  EXPECT_LE(full->size(), rounded->size());
  EXPECT_LE(same_tables->size(), plain.size());

  const auto ours = read_jpeg(*same_tables);
  const auto theirs = read_jpeg(plain);
  ASSERT_TRUE(ours.ok);
  ASSERT_TRUE(theirs.ok);
  EXPECT_GT(test::ssim_y(image, ours.rgba),
            test::ssim_y(image, theirs.rgba) - GetParam().ssim_tolerance)
      << same_tables->size() << " bytes against " << plain.size();
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, JpegTechniqueTest,
    ::testing::Values(TechniqueCase{"photo", 10, 0.01}, TechniqueCase{"photo", 50, 0.01},
                      TechniqueCase{"photo", 75, 0.01}, TechniqueCase{"photo", 89, 0.01},
                      TechniqueCase{"photo", 95, 0.01}, TechniqueCase{"photo", 100, 0.01},
                      TechniqueCase{"colours", 30, 0.08}, TechniqueCase{"colours", 90, 0.01},
                      TechniqueCase{"strokes", 40, 0.01}, TechniqueCase{"strokes", 85, 0.01},
                      TechniqueCase{"strokes", 97, 0.01}));

// Share of the source's pure white pixels that decode as white (within 2 levels).
double white_kept(const RgbaBuffer& image, const std::vector<std::uint8_t>& jpeg) {
  const auto info = read_jpeg(jpeg);
  long white = 0, kept = 0;
  for (std::size_t i = 0; info.ok && i < image.pixels.size(); i += 4) {
    if (image.pixels[i] != 255 || image.pixels[i + 1] != 255 || image.pixels[i + 2] != 255) {
      continue;
    }
    ++white;
    kept += info.rgba[i] >= 253 && info.rgba[i + 1] >= 253 && info.rgba[i + 2] >= 253;
  }
  return white ? static_cast<double>(kept) / static_cast<double>(white) : 0;
}

TEST(JpegEncoder, DeringingKeepsMoreOfClippedWhiteWhite) {
  // Overshoot past white comes back as white and takes the ringing with it.
  const RgbaBuffer image = test::strokes_on_white(88, 72);
  JpegTechniques without;
  without.deringing = false;
  for (const std::uint8_t quality : {50, 85, 95}) {
    auto with_it = encode_jpeg(image, quality);
    auto without_it = encode_jpeg(image, quality, without);
    ASSERT_TRUE(with_it.ok());
    ASSERT_TRUE(without_it.ok());
    const double kept = white_kept(image, *with_it), kept_without = white_kept(image, *without_it);
    EXPECT_GE(kept, kept_without) << "quality " << int{quality};
  }
}

// Bytes of the file outside its quantisation tables: libjpeg writes a table with a step above
// 255 in 16 bits a step, so at the quality where the last step drops to 255 the tables shrink
// by 64 bytes; that is the library's format, not the coded picture.
std::size_t bytes_beside_tables(const std::vector<std::uint8_t>& jpeg) {
  std::size_t tables = 0;
  for (std::size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    if (marker == 0xDB) tables += 2 + length;
    if (marker == 0xDA) break;  // the first scan: no table after it is a DQT
    at += 2 + length;
  }
  return jpeg.size() - tables;
}

// The target-size search bisects over quality 5..95, so the picture must grow with quality.
// Neighbouring qualities may differ by the few bytes that pad each scan to a whole byte and
// that table sizes move by, as libjpeg-turbo's own files do; over ten qualities it must grow.
TEST(JpegEncoder, SizeGrowsWithQuality) {
  constexpr std::size_t kByteNoise = 4;
  for (const RgbaBuffer& image :
       {test::photo_like(56, 40), test::many_colours(24, 24), test::strokes_on_white(48, 40)}) {
    std::vector<std::size_t> sizes(96, 0);
    for (int quality = 5; quality <= 95; ++quality) {
      auto jpeg = encode_jpeg(image, static_cast<std::uint8_t>(quality));
      ASSERT_TRUE(jpeg.ok());
      sizes[quality] = bytes_beside_tables(*jpeg);
    }
    for (int quality = 6; quality <= 95; ++quality) {
      EXPECT_GE(sizes[quality] + kByteNoise, sizes[quality - 1])
          << image.width << "x" << image.height << " at quality " << quality;
      if (quality >= 15) {
        EXPECT_GT(sizes[quality], sizes[quality - 10])
            << image.width << "x" << image.height << " at quality " << quality;
      }
    }
  }
}

// Every call owns its compressor and buffers: eight threads encoding at once give exactly what
// one thread gives.
TEST(JpegEncoder, ConcurrentEncodesMatchSequentialOnes) {
  struct Job {
    RgbaBuffer image;
    std::uint8_t quality;
    std::vector<std::uint8_t> expected;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < 16; ++i) {
    const auto size = static_cast<std::uint32_t>(24 + 7 * i);
    RgbaBuffer image =
        i % 3 == 0 ? test::strokes_on_white(size, size - 5) : test::photo_like(size, size + 3);
    const auto quality = static_cast<std::uint8_t>(20 + 5 * i);
    auto expected = encode_jpeg(image, quality);
    ASSERT_TRUE(expected.ok());
    jobs.push_back({std::move(image), quality, std::move(*expected)});
  }
  std::vector<std::vector<std::vector<std::uint8_t>>> results(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Each thread starts at another job, so different encodes overlap.
      for (std::size_t n = 0; n < jobs.size(); ++n) {
        const Job& job = jobs[(static_cast<std::size_t>(t) + n) % jobs.size()];
        auto bytes = encode_jpeg(job.image, job.quality);
        results[t].push_back(bytes.ok() ? std::move(*bytes) : std::vector<std::uint8_t>{});
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 8; ++t) {
    ASSERT_EQ(results[t].size(), jobs.size());
    for (std::size_t n = 0; n < results[t].size(); ++n) {
      const Job& job = jobs[(static_cast<std::size_t>(t) + n) % jobs.size()];
      EXPECT_EQ(results[t][n], job.expected) << "thread " << t << " encode " << n;
    }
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
  EXPECT_EQ(image.pixels, PixelBytes(out.begin(), out.end()));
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

// Steps above 255 need 16-bit tables, which JPEG allows only outside baseline and which some
// decoders refuse; every quality keeps to 8-bit tables.
TEST(JpegEncoder, TablesAreEightBitAtEveryQuality) {
  const RgbaBuffer image = test::photo_like(24, 16);
  for (int quality = 1; quality <= 100; ++quality) {
    auto jpeg = encode_jpeg(image, static_cast<std::uint8_t>(quality));
    ASSERT_TRUE(jpeg.ok());
    int tables = 0;
    for (std::size_t at = 2; at + 4 <= jpeg->size() && (*jpeg)[at] == 0xFF;) {
      const std::uint8_t marker = (*jpeg)[at + 1];
      const std::size_t length = std::size_t{(*jpeg)[at + 2]} << 8 | (*jpeg)[at + 3];
      if (marker == 0xDA) break;
      // A DQT segment: precision and id in one byte, then 64 steps of 1 or 2 bytes, repeated.
      for (std::size_t t = at + 4; marker == 0xDB && t < at + 2 + length; ++tables) {
        const int precision = (*jpeg)[t] >> 4;
        EXPECT_EQ(precision, 0) << "quality " << quality << ", table " << ((*jpeg)[t] & 15);
        t += 1 + (precision == 0 ? 64 : 128);
      }
      at += 2 + length;
    }
    EXPECT_EQ(tables, 2) << "quality " << quality;
  }
}

}  // namespace
}  // namespace kel
