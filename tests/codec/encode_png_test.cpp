#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "codec/encode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/encoders.hpp"

namespace kel {
namespace {

using test::png_chunks;
using test::read_png;

std::uint32_t chunk_length(const std::vector<test::PngChunk>& chunks, std::string_view type) {
  for (const auto& chunk : chunks) {
    if (chunk.type == type) return chunk.length;
  }
  return 0;
}

bool has_chunk(const std::vector<test::PngChunk>& chunks, std::string_view type) {
  return std::any_of(chunks.begin(), chunks.end(), [&](const auto& c) { return c.type == type; });
}

class LosslessPngTest : public ::testing::TestWithParam<std::array<std::uint32_t, 2>> {};

TEST_P(LosslessPngTest, DecodesToTheSamePixels) {
  const auto [width, height] = GetParam();
  const RgbaBuffer image = test::photo_like(width, height, true);
  auto png = encode_png(image, 10, true);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto info = read_png(*png);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.color_type, 6);
  EXPECT_EQ(info.bit_depth, 8);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  EXPECT_EQ(info.rgba, image.pixels);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LosslessPngTest,
                         ::testing::Values(std::array<std::uint32_t, 2>{1, 1},
                                           std::array<std::uint32_t, 2>{31, 7},
                                           std::array<std::uint32_t, 2>{5, 130}));

struct PaletteCase {
  std::uint8_t quality;
  std::uint32_t colours;
};

class PaletteSizeTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteSizeTest, ManyColourImageUsesTheWholePaletteOfItsQuality) {
  static const RgbaBuffer image = test::many_colours(24, 24);
  auto png = encode_image(image, "png", GetParam().quality, false);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto chunks = png_chunks(*png);
  EXPECT_EQ(chunk_length(chunks, "PLTE"), GetParam().colours * 3);
  EXPECT_EQ(palette_size_for_quality(std::max<std::uint8_t>(GetParam().quality, 1)),
            std::min<std::uint32_t>(GetParam().colours, 256));
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, PaletteSizeTest,
    ::testing::Values(PaletteCase{0, 32}, PaletteCase{1, 32}, PaletteCase{29, 32},
                      PaletteCase{30, 48}, PaletteCase{39, 48}, PaletteCase{40, 72},
                      PaletteCase{49, 72}, PaletteCase{50, 96}, PaletteCase{59, 96},
                      PaletteCase{60, 128}, PaletteCase{69, 128}, PaletteCase{70, 160},
                      PaletteCase{79, 160}, PaletteCase{80, 192}, PaletteCase{87, 192},
                      PaletteCase{88, 224}, PaletteCase{94, 224}, PaletteCase{95, 256},
                      PaletteCase{100, 256}, PaletteCase{255, 256}));

TEST(PalettePng, OpaqueImageHasNoTransparencyChunk) {
  auto png = encode_png(test::photo_like(40, 30), 80, false);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto chunks = png_chunks(*png);
  EXPECT_TRUE(has_chunk(chunks, "PLTE"));
  EXPECT_FALSE(has_chunk(chunks, "tRNS"));
}

TEST(PalettePng, OneTranslucentPixelGivesATransparencyByteForEveryEntry) {
  RgbaBuffer image = test::photo_like(40, 30);
  image.pixels[3] = 128;
  auto png = encode_png(image, 80, false);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto chunks = png_chunks(*png);
  ASSERT_TRUE(has_chunk(chunks, "tRNS"));
  EXPECT_EQ(chunk_length(chunks, "tRNS") * 3, chunk_length(chunks, "PLTE"));
}

TEST(PalettePng, WritesOnlyTheCriticalChunksAndTransparency) {
  RgbaBuffer image = test::photo_like(20, 20, true);
  auto png = encode_png(image, 60, false);
  ASSERT_TRUE(png.ok());
  const auto chunks = png_chunks(*png);
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks.front().type, "IHDR");
  EXPECT_EQ(chunks.back().type, "IEND");
  std::set<std::string> types;
  for (const auto& chunk : chunks) types.insert(chunk.type);
  EXPECT_EQ(types, (std::set<std::string>{"IHDR", "PLTE", "tRNS", "IDAT", "IEND"}));
  const auto info = read_png(*png);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.color_type, 3);
  EXPECT_EQ(info.bit_depth, 8);
  EXPECT_EQ(info.width, 20u);
  EXPECT_EQ(info.height, 20u);
}

TEST(PalettePng, FewColoursSurviveExactly) {
  RgbaBuffer image = test::solid(12, 10, 0, 0, 0, 255);
  const std::uint8_t colours[4][4] = {
      {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 128}, {250, 250, 250, 0}};
  for (std::size_t i = 0; i < 120; ++i) {
    std::copy_n(colours[(i / 3) % 4], 4, image.pixels.begin() + i * 4);
  }
  auto png = encode_png(image, 30, false);
  ASSERT_TRUE(png.ok());
  const auto info = read_png(*png);
  ASSERT_TRUE(info.ok);
  ASSERT_EQ(info.rgba.size(), image.pixels.size());
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    EXPECT_EQ(info.rgba[i + 3], image.pixels[i + 3]);
    if (image.pixels[i + 3] == 0) continue;  // a clear pixel's colour is not kept
    EXPECT_EQ(info.rgba[i], image.pixels[i]);
    EXPECT_EQ(info.rgba[i + 1], image.pixels[i + 1]);
    EXPECT_EQ(info.rgba[i + 2], image.pixels[i + 2]);
  }
}

TEST(PngErrors, WriterTextsBecomeUserMessages) {
  EXPECT_EQ(humanize_png_error("Invalid IHDR data"), "图片已损坏或格式不完整");
  EXPECT_EQ(humanize_png_error("Write Error"), "处理失败：Write Error");
  EXPECT_EQ(humanize_png_error(""), "处理失败");
}

}  // namespace
}  // namespace kel
