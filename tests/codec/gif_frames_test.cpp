#include <gtest/gtest.h>

#include <cstring>

#include <gif_lib.h>

#include "codec/messages.hpp"
#include "codec/raster_decoder.hpp"
#include "raster_test_support.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using test::GifFrame;

std::vector<GifFrame> distinct_frames(int count) {
  std::vector<GifFrame> frames;
  for (int i = 0; i < count; ++i) {
    RgbaBuffer image = test::quadrants(8, 6);
    image.pixels[0] = static_cast<std::uint8_t>(i * 20);  // each frame a little different
    frames.push_back({image});
  }
  return frames;
}

std::uint32_t count_bytes(const std::vector<std::uint8_t>& bytes, const char* name = "a.gif") {
  test::TempDir dir;
  test::write_file(dir.file(name), bytes);
  return count_gif_frames(dir.file(name));
}

TEST(GifDecoder, CompositesTheFirstFrameOntoTheScreen) {
  // A 3 x 2 frame at (2, 1) on a 6 x 4 screen; its middle top pixel is transparent.
  RgbaBuffer frame = test::test_pattern(3, 2);
  frame.pixels[1 * 4 + 3] = 0;
  test::TempDir dir;
  const std::string path = dir.file("small.gif");
  test::write_file(path, test::make_gif(6, 4, {{frame, 2, 1}, {test::quadrants(6, 4)}}));
  auto decoder = test::open_raster(path);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder.value()->width(), 6u);
  EXPECT_EQ(decoder.value()->height(), 4u);
  EXPECT_EQ(decoder.value()->color_type(), ColorType::Rgba8);
  EXPECT_FALSE(decoder.value()->orientation());
  auto decoded = decoder.value()->decode();
  ASSERT_TRUE(decoded) << decoded.error();

  std::vector<std::uint8_t> expected(6 * 4 * 4, 0);  // transparent black where nothing is drawn
  for (std::size_t y = 0; y < 2; ++y) {
    for (std::size_t x = 0; x < 3; ++x) {
      if (y == 0 && x == 1) continue;
      std::memcpy(&expected[((y + 1) * 6 + x + 2) * 4], &frame.pixels[(y * 3 + x) * 4], 4);
    }
  }
  EXPECT_EQ(test::pixel_difference(expected, to_rgba(std::move(decoded.value()))), "");
}

TEST(GifDecoder, DecodesInterlacedAndClippedFrames) {
  const RgbaBuffer tall = test::test_pattern(5, 11);
  test::TempDir dir;
  const std::string path = dir.file("interlaced.gif");
  test::write_file(path, test::make_gif(5, 11, {{tall, 0, 0, true}}));
  auto decoded = test::decode_raster(path);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(test::pixel_difference(tall.pixels, to_rgba(std::move(decoded.value()))), "");

  // A frame reaching past the screen is cut at the screen's edges.
  for (bool interlaced : {false, true}) {
    test::write_file(path, test::make_gif(3, 4, {{tall, 1, 2, interlaced}}));
    auto clipped = test::decode_raster(path);
    ASSERT_TRUE(clipped) << clipped.error();
    std::vector<std::uint8_t> expected(3 * 4 * 4, 0);
    for (std::size_t y = 2; y < 4; ++y) {
      for (std::size_t x = 1; x < 3; ++x) {
        std::memcpy(&expected[(y * 3 + x) * 4], &tall.pixels[((y - 2) * 5 + x - 1) * 4], 4);
      }
    }
    EXPECT_EQ(test::pixel_difference(expected, to_rgba(std::move(clipped.value()))), "")
        << (interlaced ? "interlaced" : "progressive");
  }
}

TEST(GifDecoder, DamagedFirstFrameFails) {
  test::TempDir dir;
  const std::string path = dir.file("bad.gif");
  test::write_file(path, test::make_gif(8, 6, distinct_frames(2), 0));
  auto decoded = test::decode_raster(path);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(humanize_error(decoded.error()), msg::kDamaged) << decoded.error();
}

TEST(GifFrameCount, CountsFramesUpToTheFirstError) {
  const auto six = test::make_gif(8, 6, distinct_frames(6));
  const auto five = test::make_gif(8, 6, distinct_frames(5));
  // The five-frame file without its trailer is a prefix of the six-frame file.
  auto cut_in_sixth = six;
  cut_in_sixth.resize(five.size() - 1 + (six.size() - five.size()) / 2);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames;
  };
  const std::vector<Case> cases = {
      {"twelve frames", test::make_gif(8, 6, distinct_frames(12)), 12},
      {"third frame damaged", test::make_gif(8, 6, distinct_frames(12), 2), 2},
      {"first frame damaged", test::make_gif(8, 6, distinct_frames(3), 0), 1},
      {"still", test::make_gif(8, 6, distinct_frames(1)), 1},
      {"cut inside the sixth frame", cut_in_sixth, 5},
      {"no frame at all", test::make_gif(8, 6, {}), 1},
      {"not a GIF", test::make_png(test::quadrants(4, 4)), 1},
      {"empty", {}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(count_bytes(c.bytes), c.frames) << c.name;
  EXPECT_EQ(count_gif_frames("/nonexistent/kelvanto/a.gif"), 1u);
}

// One 1 x 1 frame, a width x height frame of colour 0, and another 1 x 1 frame.
std::vector<std::uint8_t> gif_with_large_middle_frame(int width, int height) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int length) {
        auto* bytes = static_cast<std::vector<std::uint8_t>*>(g->UserData);
        bytes->insert(bytes->end(), data, data + length);
        return length;
      },
      &error);
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  EGifPutScreenDesc(gif, 1, 1, 1, 0, map);
  std::vector<GifPixelType> row(static_cast<std::size_t>(width), 0);
  for (auto [w, h] : {std::pair{1, 1}, {width, height}, {1, 1}}) {
    EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
    for (int y = 0; y < h; ++y) EGifPutLine(gif, row.data(), w);
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

TEST(GifFrameCount, AFrameAboveFiftyMillionPixelsEndsTheCount) {
  EXPECT_EQ(count_bytes(gif_with_large_middle_frame(10'000, 5'000)), 3u);
  EXPECT_EQ(count_bytes(gif_with_large_middle_frame(10'000, 5'001)), 1u);
}

}  // namespace
}  // namespace kel
