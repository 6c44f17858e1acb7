/*
 * Checks the Lanczos3 resizer against a slow double-precision reference built in this file, then
 * covers its edge cases directly. The reference first computes, for each output row and column, a
 * starting source index and a list of normalised weights, then applies them in a vertical pass
 * into unrounded doubles and a horizontal pass that rounds to bytes. Parameterised cases run every
 * size pair in kSizes on random noise and on a photo-like fixture, and also check that a solid
 * colour survives unchanged. Plain tests cover same-size copies, straight alpha, empty source or
 * target, and clamping at hard edges.
 */
#include "codec/resample.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/encoder_fixtures.hpp"

namespace kel {
namespace {

// A plain Lanczos3 resampler in double precision: the filter widened by the reduction ratio,
// weights normalised, each channel on its own, vertical pass then horizontal.
double lanczos3(double x) {
  // The kernel has three lobes on each side and is zero outside them; x equal to zero is handled
  // on its own so the formula never divides by zero.
  if (std::abs(x) >= 3.0) return 0.0;
  if (x == 0.0) return 1.0;
  const double a = std::numbers::pi * x;
  return 3.0 * std::sin(a) * std::sin(a / 3.0) / (a * a);
}

struct AxisWeights {
  std::vector<std::int64_t> first;
  std::vector<std::vector<double>> weights;
};

// Example 37 to 11: ratio is about 3.36, so support is about 10.1; output 0 is centred at 1.68, so
// taps run from floor(-8.4), clamped to 0, up to ceil(11.8) = 12, exclusive.
AxisWeights reference_axis(std::uint32_t source, std::uint32_t target) {
  AxisWeights axis;
  const double ratio = double(source) / target;
  // Upscaling keeps the kernel one source pixel wide, while downscaling stretches it by the ratio
  // so that every source pixel contributes.
  const double scale = std::max(1.0, ratio);
  const double support = 3.0 * scale;
  for (std::uint32_t out = 0; out < target; ++out) {
    const double center = (out + 0.5) * ratio;
    const auto left = std::clamp<std::int64_t>(std::floor(center - support), 0, source - 1);
    // Forcing right to be at least left + 1 gives every output at least one tap, even when the
    // source is one pixel wide.
    const auto right = std::clamp<std::int64_t>(std::ceil(center + support), left + 1, source);
    std::vector<double> w;
    double sum = 0;
    for (std::int64_t i = left; i < right; ++i) {
      w.push_back(lanczos3((i + 0.5 - center) / scale));
      sum += w.back();
    }
    // Making the weights sum to one is what keeps a solid colour exact.
    for (double& v : w) v /= sum;
    axis.first.push_back(left);
    axis.weights.push_back(w);
  }
  return axis;
}

RgbaBuffer reference_resize(const RgbaBuffer& in, std::uint32_t width, std::uint32_t height) {
  const AxisWeights rows = reference_axis(in.height, height);
  const AxisWeights cols = reference_axis(in.width, width);
  // The vertical pass keeps the source width and the target height, and it stays in doubles so
  // that rounding happens only once, at the end.
  std::vector<double> mid(std::size_t{in.width} * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < std::size_t{in.width} * 4; ++x) {
      double sum = 0;
      for (std::size_t t = 0; t < rows.weights[y].size(); ++t) {
        sum += rows.weights[y][t] * in.pixels[(rows.first[y] + t) * in.width * 4 + x];
      }
      mid[y * in.width * 4 + x] = sum;
    }
  }
  RgbaBuffer out{width, height, PixelBytes(std::size_t{width} * height * 4, 0)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      for (int c = 0; c < 4; ++c) {
        double sum = 0;
        for (std::size_t t = 0; t < cols.weights[x].size(); ++t) {
          sum += cols.weights[x][t] * mid[(std::size_t{y} * in.width + cols.first[x] + t) * 4 + c];
        }
        // Lanczos weights can be negative, so sums can fall below 0 or above 255; they are clamped
        // before the conversion to a byte.
        out.pixels[(std::size_t{y} * width + x) * 4 + c] =
            static_cast<std::uint8_t>(std::round(std::clamp(sum, 0.0, 255.0)));
      }
    }
  }
  return out;
}

RgbaBuffer noise(std::uint32_t width, std::uint32_t height, unsigned seed) {
  std::mt19937 random(seed);
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 0)};
  // The fixed seed keeps each test run reproducible, and the cast keeps the low byte of each
  // 32-bit draw.
  for (auto& v : image.pixels) v = static_cast<std::uint8_t>(random());
  return image;
}

struct SizeCase {
  std::uint32_t from_w, from_h, to_w, to_h;
};

std::string size_name(const SizeCase& c) {
  return std::to_string(c.from_w) + "x" + std::to_string(c.from_h) + "To" + std::to_string(c.to_w) +
         "x" + std::to_string(c.to_h);
}

// The sizes mix shrinking, enlarging, one axis only, one-pixel sides and steep ratios; for
// example, 5000 to 100 gives a ratio of 50 and 150 taps on each side.
const std::vector<SizeCase> kSizes = {
    {37, 23, 11, 7},    {300, 200, 128, 85}, {50, 40, 120, 90}, {3, 2, 7, 5},    {64, 64, 64, 20},
    {64, 64, 20, 64},   {100, 80, 1, 1},     {1, 50, 1, 5},     {1, 1, 9, 4},    {1000, 10, 100, 1},
    {5000, 10, 100, 1}, {10, 5000, 1, 100},  {40, 30, 39, 31},  {7, 300, 7, 13},
};

class ResampleReferenceTest : public ::testing::TestWithParam<SizeCase> {};

// Float sums may round a value that lies within a hair of .5 the other way, never more.
TEST_P(ResampleReferenceTest, MatchesThePlainResamplerWithinOneLevel) {
  const auto c = GetParam();
  for (const RgbaBuffer& image :
       {noise(c.from_w, c.from_h, 11), test::photo_like(c.from_w, c.from_h, true)}) {
    const RgbaBuffer got = resize_lanczos3(image, c.to_w, c.to_h);
    const RgbaBuffer want = reference_resize(image, c.to_w, c.to_h);
    ASSERT_EQ(got.width, c.to_w);
    ASSERT_EQ(got.height, c.to_h);
    ASSERT_EQ(got.pixels.size(), want.pixels.size());
    int worst = 0;
    std::size_t off_by_one = 0;
    for (std::size_t i = 0; i < got.pixels.size(); ++i) {
      const int d = std::abs(int(got.pixels[i]) - int(want.pixels[i]));
      worst = std::max(worst, d);
      off_by_one += d != 0;
    }
    EXPECT_LE(worst, 1);
    // Besides the one-level bound, no more than 1% of the samples, plus one, may differ at all.
    EXPECT_LE(off_by_one, got.pixels.size() / 100 + 1);
  }
}

TEST_P(ResampleReferenceTest, KeepsAConstantColour) {
  const auto c = GetParam();
  const RgbaBuffer image = test::solid(c.from_w, c.from_h, 200, 17, 255, 128);
  const RgbaBuffer got = resize_lanczos3(image, c.to_w, c.to_h);
  ASSERT_EQ(got.pixels.size(), std::size_t{c.to_w} * c.to_h * 4);
  for (std::size_t i = 0; i < got.pixels.size(); i += 4) {
    ASSERT_EQ(std::vector<int>(got.pixels.begin() + i, got.pixels.begin() + i + 4),
              (std::vector<int>{200, 17, 255, 128}))
        << "pixel " << i / 4;
  }
}

// Each test name is built from its case, for example "37x23To11x7".
INSTANTIATE_TEST_SUITE_P(Sizes, ResampleReferenceTest, ::testing::ValuesIn(kSizes),
                         [](const auto& info) { return size_name(info.param); });

TEST(Resample, SameSizeIsACopy) {
  const RgbaBuffer image = noise(33, 17, 5);
  const RgbaBuffer got = resize_lanczos3(image, 33, 17);
  EXPECT_EQ(got.width, 33u);
  EXPECT_EQ(got.height, 17u);
  EXPECT_EQ(got.pixels, image.pixels);
}

// Straight alpha: colour under a transparent pixel counts as much as under an opaque one.
TEST(Resample, FiltersChannelsWithoutPremultiplying) {
  // The ratio is 2, so the centre falls at 1.0 and the two taps sit at -0.25 and 0.25, giving
  // equal weights of 0.5 each; every channel becomes 127.5, which rounds to 128.
  const RgbaBuffer image{2, 1, {255, 0, 0, 0, 0, 0, 255, 255}};
  const RgbaBuffer got = resize_lanczos3(image, 1, 1);
  EXPECT_EQ(got.pixels, (PixelBytes{128, 0, 128, 128}));
}

TEST(Resample, EmptySourceGivesAZeroFilledImage) {
  const RgbaBuffer got = resize_lanczos3(RgbaBuffer{0, 0, {}}, 3, 2);
  EXPECT_EQ(got.width, 3u);
  EXPECT_EQ(got.height, 2u);
  EXPECT_EQ(got.pixels, PixelBytes(24, 0));
}

TEST(Resample, ZeroTargetGivesAnEmptyImage) {
  const RgbaBuffer got = resize_lanczos3(noise(10, 10, 1), 0, 5);
  EXPECT_EQ(got.width, 0u);
  EXPECT_EQ(got.height, 5u);
  EXPECT_TRUE(got.pixels.empty());
}

// Overshoot of the Lanczos lobes next to a hard edge is clamped, not wrapped.
TEST(Resample, ClampsOvershootAtHardEdges) {
  // The row is black for pixels 0 to 7 and white for 8 to 15; enlarged to 40 pixels, the ringing
  // next to the step must clamp, so the ends come out exactly 0 and 255.
  RgbaBuffer image{16, 1, {}};
  for (int x = 0; x < 16; ++x) {
    const std::uint8_t v = x < 8 ? 0 : 255;
    image.pixels.insert(image.pixels.end(), {v, v, v, 255});
  }
  const RgbaBuffer got = resize_lanczos3(image, 40, 1);
  EXPECT_EQ(got.pixels, reference_resize(image, 40, 1).pixels);
  EXPECT_EQ(got.pixels[0], 0);
  EXPECT_EQ(got.pixels[39 * 4], 255);
}

}  // namespace
}  // namespace kel
