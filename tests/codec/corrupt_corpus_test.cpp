// Every damaged, cut-short, lying or empty file ends in its own message, both when it is decoded
// and when its header is probed, and every bomb within its time; nothing crashes, hangs or leaks
// on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <thread>
#include <variant>

#include "base/file_io.hpp"
#include "codec/container_fixtures.hpp"
#include "codec/decode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/format.hpp"
#include "codec/heif.hpp"
#include "codec/messages.hpp"
#include "codec/metadata.hpp"
#include "codec/probe.hpp"
#include "codec/raster_decoder.hpp"
#include "codec/svg.hpp"
#include "support/corrupt_corpus.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

// Decoding `path` fails with `message`, or with none gives a whole image.
void expect_decoding(const std::string& path, const std::optional<std::string>& message,
                     const std::string& name) {
  const auto decoded = decode_image(path);
  if (message) {
    ASSERT_FALSE(decoded.ok()) << name;
    EXPECT_EQ(decoded.error(), *message) << name;
  } else {
    ASSERT_TRUE(decoded.ok()) << name << ": " << decoded.error();
    EXPECT_EQ(decoded->image.pixels.size(), decoded->image.byte_size()) << name;
  }
}

TEST(CorruptCorpus, DecodingGivesEachFileItsMessage) {
  test::TempDir dir;
  for (const test::CorruptFile& c : test::corrupt_corpus()) {
    const std::string path = dir.file(c.name);
    test::write_file(path, c.bytes);
    test::finish_within(c.time_limit, "decoding " + c.name,
                        [&] { expect_decoding(path, c.message, c.name); });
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

// The longest script cjpeg -scans takes (100 scans), each scan over the whole grey picture:
// the DC in six steps, every AC coefficient on its own, then its last bit in 31 bands.
std::vector<test::JpegScan> longest_cjpeg_script() {
  std::vector<test::JpegScan> scans = {{0, 0, 0, 5}};
  for (int k = 1; k <= 63; ++k) scans.push_back({k, k, 0, 1});
  for (int bit = 5; bit >= 1; --bit) scans.push_back({0, 0, bit, bit - 1});
  for (int k = 1; k <= 59; k += 2) scans.push_back({k, k + 1, 1, 0});
  scans.push_back({61, 63, 1, 0});
  return scans;
}

// A progressive JPEG costs its scans times the blocks each covers: up to 100 passes over the
// picture decode (more than any encoder writes), beyond that the file is damaged; a small
// picture may have up to 1,000 scans.
TEST(CorruptCorpus, ProgressiveScansAreBoundedByThePicture) {
  test::TempDir dir;
  const std::string damaged(msg::kDamaged);
  test::JpegOptions longest{test::JpegColor::Grey, 90, true, {}, longest_cjpeg_script()};
  ASSERT_EQ(longest.grey_scans.size(), 100u);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"cjpeg's longest script over 2048x2048",
       test::make_jpeg(test::test_pattern(2048, 2048), longest), std::nullopt},
      {"100 scans over 2048x2048", test::jpeg_scan_bomb(2048, 99), std::nullopt},
      {"101 scans over 2048x2048", test::jpeg_scan_bomb(2048, 100), damaged},
      {"1,000 scans over 256x256", test::jpeg_scan_bomb(256, 999), std::nullopt},
      {"1,001 scans over 256x256", test::jpeg_scan_bomb(256, 1000), damaged},
  };
  for (const Case& c : cases) {
    const std::string path = dir.file("scans.jpg");
    test::write_file(path, c.bytes);
    expect_decoding(path, c.message, c.name);
  }
}

// How far this process has read into the file at `path` through its open descriptor; 0 while
// none is open.
std::uint64_t read_position(const std::filesystem::path& path) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code gone;
    if (std::filesystem::read_symlink(fd.path(), gone) != path) continue;
    std::ifstream info("/proc/self/fdinfo/" + fd.path().filename().string());
    for (std::string key; info >> key;) {
      std::uint64_t value = 0;
      if (key == "pos:" && info >> value) return value;
    }
  }
  return 0;
}

// Cancel reaches the scans of a JPEG: a scan bomb, which runs for a second or more before it is
// refused, stops soon after the flag is raised while its scans are being read.
TEST(CorruptCorpus, CancelStopsTheScansOfAJpeg) {
  test::TempDir dir;
  const std::string path = dir.file("scans.jpg");
  const std::vector<std::uint8_t> bomb = test::jpeg_scan_bomb(8192, 999);
  test::write_file(path, bomb);
  // The decoder, reading a few kilobytes at a time, has read up to the second scan only once it
  // is into the first, a megabit of blocks long; a hundred scans over the whole picture are still
  // ahead of it then.
  const std::uint8_t start_of_scan[] = {0xFF, 0xDA};
  const auto first_scan =
      std::search(bomb.begin(), bomb.end(), std::begin(start_of_scan), std::end(start_of_scan));
  const auto second_scan = static_cast<std::uint64_t>(
      std::search(first_scan + 2, bomb.end(), std::begin(start_of_scan), std::end(start_of_scan)) -
      bomb.begin());
  ASSERT_LT(second_scan, bomb.size());
  std::atomic<bool> cancel{false};
  std::optional<Result<DecodedImage>> decoded;
  std::atomic<bool> returned{false};
  std::thread decoding([&] {
    decoded = decode_image(path, &cancel);
    returned = true;
  });
  const std::filesystem::path file = std::filesystem::canonical(path);
  test::finish_within(std::chrono::seconds(20), "decoding the scan bomb", [&] {
    while (!returned && read_position(file) < second_scan) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const bool returned_before_cancel = returned;
  const auto raised = std::chrono::steady_clock::now();
  cancel = true;
  test::finish_within(std::chrono::seconds(2), "the cancelled scan bomb", [&] { decoding.join(); });
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - raised);
  std::cout << "cancel latency: " << latency.count() << " ms\n";

  ASSERT_FALSE(returned_before_cancel) << "the decoding ended before it was seen in its scans";
  ASSERT_FALSE(decoded->ok());
  EXPECT_EQ(decoded->error(), msg::kFailed);
}

// A JPEG with its ICC profile as the given APP2 pieces (sequence number, count, data) in front
// of its other segments.
struct IccPiece {
  std::uint8_t number;
  std::uint8_t count;
  std::vector<std::uint8_t> data;
};
std::vector<std::uint8_t> jpeg_with_icc_pieces(std::vector<std::uint8_t> jpeg,
                                               const std::vector<IccPiece>& pieces) {
  std::vector<std::uint8_t> segments;
  for (const IccPiece& piece : pieces) {
    const std::size_t length = 2 + 14 + piece.data.size();
    segments.insert(segments.end(), {0xFF, 0xE2, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length)});
    const std::string_view prefix("ICC_PROFILE\0", 12);
    segments.insert(segments.end(), prefix.begin(), prefix.end());
    segments.insert(segments.end(), {piece.number, piece.count});
    segments.insert(segments.end(), piece.data.begin(), piece.data.end());
  }
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

std::vector<std::uint8_t> part_of(const std::vector<std::uint8_t>& bytes, std::size_t begin,
                                  std::size_t end) {
  return {bytes.begin() + static_cast<std::ptrdiff_t>(begin),
          bytes.begin() + static_cast<std::ptrdiff_t>(end)};
}

// A carried profile is one whole profile of at most a few MiB: a larger one, or JPEG pieces that
// do not make up one profile exactly, are left out of every output while the EXIF still goes.
TEST(CorruptMetadata, ProfilesThatAreNoWholeRealProfileAreLeftOut) {
  const RgbaBuffer image = test::photo_like(40, 30);
  const test::Bytes exif = test::make_exif(test::ExifSpec{});
  const test::Bytes jpeg = test::jpeg_file(image, {&exif});
  const test::Bytes small = test::make_icc("RGB ", 564);
  const test::Bytes other = test::make_icc("RGB ", 2576);
  const test::Bytes large = test::make_icc("RGB ", (4u << 20) + 1);
  test::Bytes says_more = small;
  says_more[3] = 0x60;  // 608 bytes in the header
  struct Case {
    std::string name;
    test::Bytes source;
    std::optional<test::Bytes> carried_icc;
  };
  const Case cases[] = {
      {"a PNG whose iCCP inflates to 64 MiB", test::png_with_inflating_profile(64u << 20, exif),
       std::nullopt},
      {"a WebP with a profile of 4 MiB + 1",
       test::webp_file(image, test::WebpKind::Lossy, {&exif, &large}), std::nullopt},
      {"JPEG pieces 1 of 1 twice", jpeg_with_icc_pieces(jpeg, {{1, 1, small}, {1, 1, other}}),
       std::nullopt},
      {"JPEG pieces 1 and 3 of 2",
       jpeg_with_icc_pieces(jpeg,
                            {{1, 2, part_of(small, 0, 300)}, {3, 2, part_of(small, 300, 564)}}),
       std::nullopt},
      {"JPEG pieces 1 of 2 and 2 of 3",
       jpeg_with_icc_pieces(jpeg,
                            {{1, 2, part_of(small, 0, 300)}, {2, 3, part_of(small, 300, 564)}}),
       std::nullopt},
      {"JPEG pieces 1 and 2 of 3",
       jpeg_with_icc_pieces(jpeg,
                            {{1, 3, part_of(small, 0, 300)}, {2, 3, part_of(small, 300, 564)}}),
       std::nullopt},
      {"JPEG piece 0 of 1", jpeg_with_icc_pieces(jpeg, {{0, 1, small}}), std::nullopt},
      {"JPEG profile whose header says more", jpeg_with_icc_pieces(jpeg, {{1, 1, says_more}}),
       std::nullopt},
      // Pieces in any order make one profile when their numbers do.
      {"JPEG pieces 2 of 2, then 1 of 2",
       jpeg_with_icc_pieces(jpeg,
                            {{2, 2, part_of(small, 300, 564)}, {1, 2, part_of(small, 0, 300)}}),
       small},
  };
  const test::Bytes carried_exif = test::upright(exif, true);
  const std::pair<const char*, test::Bytes> outputs[] = {
      {"JPEG", test::jpeg_file(test::photo_like(21, 17), {})},
      {"PNG", test::png_file(test::photo_like(21, 17), {})},
      {"WebP", test::webp_file(test::photo_like(21, 17), test::WebpKind::Lossy, {})},
  };
  for (const Case& c : cases) {
    for (const auto& [kind, output] : outputs) {
      const std::string what = c.name + " into " + kind;
      const auto result = copy_metadata(c.source, output);
      ASSERT_TRUE(result.has_value()) << what;
      const auto back = kind == std::string("JPEG")  ? test::read_back_jpeg(*result)
                        : kind == std::string("PNG") ? test::read_back_png(*result)
                                                     : test::read_back_webp(*result);
      ASSERT_TRUE(back.has_value()) << what;
      EXPECT_EQ(back->exif, carried_exif) << what;
      EXPECT_EQ(back->icc, c.carried_icc) << what;
      EXPECT_LT(result->size(), output.size() + exif.size() + 4096) << what;
    }
  }
}

constexpr std::chrono::seconds kOpenBound{10};

template <class T>
std::string failure_of(const Result<T>& result) {
  return result.ok() ? "(opened)" : result.error();
}

// A named pipe or a device under an image name: every way the codec opens an input (recognition,
// probe, decoding, the readers reached when a file is swapped after recognition, the metadata
// carry-over) refuses it at once, instead of waiting for a writer or reading whatever the device
// gives.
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
      {"document.svg", [](const std::string& p) { return failure_of(measure_svg_file(p)); },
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
      {"metadata.png",
       [](const std::string& p) -> std::string {
         const CarriedMetadata metadata = read_file_metadata(p);
         return metadata.exif || metadata.icc ? "(read)" : "(no metadata)";
       },
       "(no metadata)"},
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
