// Every damaged, cut-short, lying or empty file ends in its own message, both when it is decoded
// and when its header is probed; nothing crashes, hangs or leaks on the way.
#include <gtest/gtest.h>

#include "codec/decode.hpp"
#include "codec/probe.hpp"
#include "support/corrupt_corpus.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

TEST(CorruptCorpus, DecodingGivesEachFileItsMessage) {
  test::TempDir dir;
  for (const test::CorruptFile& c : test::corrupt_corpus()) {
    const std::string path = dir.file(c.name);
    test::write_file(path, c.bytes);
    const auto decoded = decode_image(path);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), c.message) << c.name;
  }
}

TEST(CorruptCorpus, ProbingFailsOnlyWhereTheHeaderIsBad) {
  test::TempDir dir;
  for (const test::CorruptFile& c : test::corrupt_corpus()) {
    const std::string path = dir.file(c.name);
    test::write_file(path, c.bytes);
    const auto probe = probe_image(path);
    if (c.probe_message) {
      ASSERT_FALSE(probe.ok()) << c.name;
      EXPECT_EQ(probe.error(), *c.probe_message) << c.name;
    } else {
      ASSERT_TRUE(probe.ok()) << c.name << ": " << probe.error();
      EXPECT_EQ(probe->size, c.bytes.size()) << c.name;
    }
  }
}

bool is_user_message(const std::string& text) {
  for (std::string_view prefix : {"无法", "没有", "图片", "文件不存在", "处理失败"}) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

// Every single-byte change of a small file of each format ends in a whole image or in one of the
// system's own messages, from decoding and from probing alike.
TEST(CorruptCorpus, EveryFlippedByteEndsInAnImageOrAMessage) {
  const RgbaBuffer image = test::test_pattern(6, 4, true);
  const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
      {"a.png", test::make_png(image, {test::PngColor::Palette, false, test::make_exif(6)})},
      {"a.jpg", test::make_jpeg(image, {test::JpegColor::Rgb, 80, true, test::make_exif(3)})},
      {"a.gif", test::make_gif(6, 4, {{image, 0, 0, true}, {image, 1, 1, false}})},
      {"a.webp", test::make_webp(image, {false, 80, test::make_exif(8)})},
      {"a.tif", test::make_tiff(image, {test::TiffColor::Rgba8, 6, false, false, true, 8})},
      {"a.bmp", test::make_bmp(image, true)},
  };
  test::TempDir dir;
  for (const auto& [name, original] : files) {
    const std::string path = dir.file(name);
    for (std::size_t at = 0; at < original.size(); ++at) {
      std::vector<std::uint8_t> bytes = original;
      bytes[at] ^= 0xFF;
      test::write_file(path, bytes);
      const auto decoded = decode_image(path);
      if (decoded.ok()) {
        EXPECT_EQ(decoded->image.pixels.size(), decoded->image.byte_size()) << name << " @" << at;
      } else {
        EXPECT_TRUE(is_user_message(decoded.error()))
            << name << " @" << at << ": " << decoded.error();
      }
      const auto probe = probe_image(path);
      if (!probe.ok()) {
        EXPECT_TRUE(is_user_message(probe.error())) << name << " @" << at << ": " << probe.error();
      }
    }
  }
}

}  // namespace
}  // namespace kel
