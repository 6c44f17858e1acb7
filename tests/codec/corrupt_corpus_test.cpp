// Every damaged, cut-short, lying or empty file ends in its own message, both when it is decoded
// and when its header is probed, and every bomb within its time; nothing crashes, hangs or leaks
// on the way.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <variant>

#include "base/file_io.hpp"
#include "codec/decode.hpp"
#include "codec/format.hpp"
#include "codec/heif.hpp"
#include "codec/messages.hpp"
#include "codec/probe.hpp"
#include "codec/raster_decoder.hpp"
#include "codec/svg.hpp"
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
    test::finish_within(c.time_limit, "decoding " + c.name, [&] {
      const auto decoded = decode_image(path);
      if (c.message) {
        ASSERT_FALSE(decoded.ok()) << c.name;
        EXPECT_EQ(decoded.error(), *c.message) << c.name;
      } else {
        ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->image.pixels.size(), decoded->image.byte_size()) << c.name;
      }
    });
  }
}

TEST(CorruptCorpus, ProbingFailsOnlyWhereTheHeaderIsBad) {
  test::TempDir dir;
  for (const test::CorruptFile& c : test::corrupt_corpus()) {
    const std::string path = dir.file(c.name);
    test::write_file(path, c.bytes);
    test::finish_within(c.time_limit, "probing " + c.name, [&] {
      const auto probe = probe_image(path);
      if (c.probe_message) {
        ASSERT_FALSE(probe.ok()) << c.name;
        EXPECT_EQ(probe.error(), *c.probe_message) << c.name;
      } else {
        ASSERT_TRUE(probe.ok()) << c.name << ": " << probe.error();
        EXPECT_EQ(probe->size, c.bytes.size()) << c.name;
      }
    });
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

constexpr std::chrono::seconds kOpenBound{10};

template <class T>
std::string failure_of(const Result<T>& result) {
  return result.ok() ? "(opened)" : result.error();
}

// A named pipe or a device under an image name: every way the codec opens an input (recognition,
// probe, decoding, the readers reached when a file is swapped after recognition, the whole-file
// read of the metadata carry-over) refuses it at once, instead of waiting for a writer or
// reading whatever the device gives.
class SpecialInput : public ::testing::TestWithParam<test::SpecialFile> {};

TEST_P(SpecialInput, EveryOpenRefusesItAtOnce) {
  test::TempDir dir;
  const std::string not_found(msg::kNotFound);
  struct Open {
    const char* file;
    std::function<std::string(const std::string&)> failure;
    std::string message;
  };
  const Open opens[] = {
      {"sniffed.jpg", [](const std::string& p) { return failure_of(sniff_format(p)); }, not_found},
      {"probed.png", [](const std::string& p) { return failure_of(probe_image(p)); }, not_found},
      {"decoded.webp", [](const std::string& p) { return failure_of(decode_image(p)); }, not_found},
      {"reader.tif",
       [](const std::string& p) { return failure_of(open_image_reader(p, SourceFormat::Tiff)); },
       not_found},
      {"document.svg", [](const std::string& p) { return failure_of(read_svg_file(p)); },
       not_found},
      // Every read failure of a HEIF file reads as an unrecognised one.
      {"photo.heic", [](const std::string& p) { return failure_of(decode_heif(p, false)); },
       std::string(msg::kUnrecognized)},
      {"source.jpg",
       [](const std::string& p) -> std::string {
         auto read = read_whole_file(p, 1u << 30);
         if (auto* error = std::get_if<IoError>(&read)) return io_error_message(*error);
         return "(read)";
       },
       not_found},
      {"frames.gif",
       [](const std::string& p) { return std::to_string(count_gif_frames(p)) + " frame(s)"; },
       "1 frame(s)"},
  };
  for (const Open& open : opens) {
    const std::string path = dir.file(open.file);
    if (auto refused = test::make_special_file(GetParam(), path)) {
      GTEST_SKIP() << "the system refuses to make a device node here: " << *refused;
    }
    std::string failure;
    test::finish_within(kOpenBound, std::string("opening ") + open.file,
                        [&] { failure = open.failure(path); });
    EXPECT_EQ(failure, open.message) << open.file;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, SpecialInput,
                         ::testing::Values(test::SpecialFile::Pipe, test::SpecialFile::Device),
                         [](const auto& info) {
                           return info.param == test::SpecialFile::Pipe ? "Pipe" : "Device";
                         });

}  // namespace
}  // namespace kel
