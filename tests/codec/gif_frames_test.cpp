#include <gtest/gtest.h>

#include <cstring>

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

struct GifImage {
  std::size_t descriptor = 0;
  std::size_t first_block = 0;  // the size byte of its first data block
};

// The images of a GIF without extensions, walked here independently.
std::vector<GifImage> gif_images(const std::vector<std::uint8_t>& gif) {
  std::vector<GifImage> found;
  std::size_t at = 13;
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  while (at < gif.size() && gif[at] == 0x2C) {
    GifImage image{at, at + 10};
    const std::uint8_t packed = gif[at + 9];
    if (packed & 0x80) image.first_block += 3u << ((packed & 7) + 1);
    ++image.first_block;  // LZW minimum code size
    found.push_back(image);
    at = image.first_block;
    while (gif.at(at) != 0) at += gif[at] + 1u;
    ++at;
  }
  return found;
}

// Frames are counted by their records: an error in the record structure ends the count, while
// pixel data that is short inside whole blocks is not looked at.
TEST(GifFrameCount, CountsFramesUpToTheFirstBrokenRecord) {
  const auto six = test::make_gif(8, 6, distinct_frames(6));
  const auto five = test::make_gif(8, 6, distinct_frames(5));
  // The five-frame file without its trailer is a prefix of the six-frame file.
  auto cut_in_sixth = six;
  cut_in_sixth.resize(five.size() - 1 + (six.size() - five.size()) / 2);
  const auto four = test::make_gif(8, 6, distinct_frames(4));
  const std::vector<GifImage> images = gif_images(four);
  auto no_record_after_two = four;
  no_record_after_two.at(images.at(2).descriptor) = 0x00;
  // The third frame's first block claims more bytes than are left before the file ends.
  auto broken_block_in_third = four;
  broken_block_in_third.at(images.at(2).first_block) = 0xFF;
  broken_block_in_third.resize(images.at(3).descriptor);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t frames;
  };
  const std::vector<Case> cases = {
      {"twelve frames", test::make_gif(8, 6, distinct_frames(12)), 12},
      {"third frame's pixels end early", test::make_gif(8, 6, distinct_frames(12), 2), 12},
      {"no record where the third frame begins", no_record_after_two, 2},
      {"third frame's blocks run past the end", broken_block_in_third, 2},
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
  return test::make_blank_gif(1, 1, {{1, 1}, {width, height}, {1, 1}});
}

TEST(GifFrameCount, AFrameAboveFiftyMillionPixelsEndsTheCount) {
  EXPECT_EQ(count_bytes(gif_with_large_middle_frame(10'000, 5'000)), 3u);
  EXPECT_EQ(count_bytes(gif_with_large_middle_frame(10'000, 5'001)), 1u);
}

}  // namespace
}  // namespace kel
