#include "engine/file_pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>

#include <gtest/gtest.h>

#include "codec/decode.hpp"
#include "codec/encode.hpp"
#include "codec/probe.hpp"
#include "engine/target_search.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

RgbaBuffer noise_image(std::uint32_t w, std::uint32_t h, std::uint8_t alpha = 255) {
  RgbaBuffer img{w, h, PixelBytes(std::size_t{w} * h * 4, 0)};
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < img.pixels.size(); i += 4) {
    img.pixels[i] = static_cast<std::uint8_t>(rng());
    img.pixels[i + 1] = static_cast<std::uint8_t>(rng());
    img.pixels[i + 2] = static_cast<std::uint8_t>(rng());
    img.pixels[i + 3] = alpha;
  }
  return img;
}

std::string write_image(const std::string& path, const RgbaBuffer& img, const char* format,
                        std::uint8_t quality, bool lossless = false) {
  auto bytes = encode_image(img, format, quality, lossless);
  EXPECT_TRUE(bytes.ok());
  test::write_file(path, *bytes);
  return path;
}

class PipelineTest : public ::testing::Test {
 protected:
  JobOptions options_with_output(const std::string& out) {
    JobOptions o = default_job_options();
    o.output.mode = "custom";
    o.output.dir = out;
    o.output.keepStructure = false;
    return o;
  }
  FileResult run(const std::string& path, const JobOptions& options, std::uint32_t w = 0,
                 std::uint32_t h = 0) {
    JobFile file{"id-1", path, dir_.path().string(), 0, w, h};
    return process_file(file, options, 1, reserved_);
  }
  TempDir dir_;
  ReservedPaths reserved_;
};

TEST_F(PipelineTest, MissingFileIsAnErrorWithTheListedSize) {
  JobOptions o = options_with_output(dir_.file("out"));
  o.quality = 61;
  FileResult r = run(dir_.file("gone.png"), o, 40, 30);
  EXPECT_EQ(r.status, "error");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "文件不存在或已被移动");
  EXPECT_EQ(r.inputSize, 0u);
  EXPECT_EQ(r.format, "");
  EXPECT_EQ(r.sourceWidth, 40u);
  EXPECT_EQ(r.sourceHeight, 30u);
  EXPECT_EQ(r.quality, 61);
}

TEST_F(PipelineTest, UndecodableFileKeepsItsSize) {
  const std::string path = dir_.file("junk.png");
  test::write_file(path, std::string("\x89PNG\r\n\x1a\n garbage garbage", 25));
  FileResult r = run(path, options_with_output(dir_.file("out")));
  EXPECT_EQ(r.status, "error");
  EXPECT_EQ(r.inputSize, 25u);
  EXPECT_FALSE(r.message.empty());
  // Nothing is written and the input stays as it was.
  EXPECT_FALSE(fs::exists(dir_.file("out")));
  EXPECT_EQ(fs::file_size(path), 25u);
}

// A result's output path goes to the window as text. An input whose name is not UTF-8 is still
// read and named (the name gets U+FFFD), but an output that text cannot name, in a folder whose
// name is not UTF-8, is not written: it fails with its own message instead of a false report.
TEST_F(PipelineTest, PathsThatAreNotUtf8) {
  fs::create_directories(dir_.file("d\xff"));
  const std::string bad_name = dir_.file("caf\xe9.jpg");
  const std::string in_bad_folder = dir_.file("d\xff/a.jpg");
  const std::string good_name = dir_.file("b.jpg");
  for (const std::string& path : {bad_name, in_bad_folder, good_name}) {
    write_image(path, noise_image(16, 12), "jpeg", 95);
  }
  JobOptions beside = default_job_options();
  beside.output.mode = "same";
  beside.onlyIfSmaller = false;
  JobOptions into_bad_folder = options_with_output(dir_.file("o\xfe"));

  const std::string refused = "无法处理：路径含有非 UTF-8 编码的字符，请重命名后重试";
  struct Case {
    const char* name;
    std::string input;
    JobOptions options;
    std::string status, message, output;
  };
  const Case cases[] = {
      {"stem not UTF-8", bad_name, options_with_output(dir_.file("out")), "done", "",
       dir_.file("out/caf\xEF\xBF\xBD_min.jpg")},
      {"written beside an input in a folder not UTF-8", in_bad_folder, beside, "error", refused,
       ""},
      {"output folder not UTF-8", good_name, into_bad_folder, "error", refused, ""},
  };
  for (const Case& c : cases) {
    const FileResult r = run(c.input, c.options);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.message;
    EXPECT_EQ(r.message, c.message) << c.name;
    EXPECT_EQ(r.outputPath, c.output) << c.name;
    if (!c.output.empty()) {
      EXPECT_TRUE(decode_image(c.output).ok()) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(dir_.file("d\xff/a_min.jpg")));
  EXPECT_FALSE(fs::exists(dir_.file("o\xfe")));
}

TEST_F(PipelineTest, WritesIntoANewFolderWithAllAncestors) {
  const std::string src = write_image(dir_.file("photo.jpg"), noise_image(64, 48), "jpeg", 95);
  JobOptions o = options_with_output(dir_.file("a/b/c"));
  FileResult r = run(src, o);
  ASSERT_EQ(r.status, "done") << r.message;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.format, "jpeg");
  EXPECT_EQ(r.outputPath, dir_.file("a/b/c/photo_min.jpg"));
  EXPECT_EQ(r.outputSize, fs::file_size(r.outputPath));
  EXPECT_EQ(r.width, 64u);
  EXPECT_EQ(r.height, 48u);
  EXPECT_EQ(r.quality, o.quality);
  auto back = decode_image(r.outputPath);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->format, "jpeg");
  // No temporary file is left beside the result.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.file("a/b/c")), fs::directory_iterator()), 1);
}

TEST_F(PipelineTest, LargerReencodingKeepsTheOriginal) {
  const std::string src = write_image(dir_.file("small.jpg"), noise_image(64, 64), "jpeg", 30);
  JobOptions o = options_with_output(dir_.file("out"));
  o.quality = 100;
  FileResult r = run(src, o);
  EXPECT_EQ(r.status, "original");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "已保留原文件（重新编码体积更大）");
  EXPECT_EQ(r.outputSize, r.inputSize);
  EXPECT_EQ(r.outputPath, dir_.file("out/small_min.jpg"));
  EXPECT_EQ(test::read_file(r.outputPath), test::read_file(src));
  EXPECT_EQ(r.quality, 100);

  // Only-if-smaller off, or another format, or a resize: always written.
  o.onlyIfSmaller = false;
  EXPECT_EQ(run(src, o).status, "done");
  o.onlyIfSmaller = true;
  o.outputFormat = "webp";
  o.lossless = true;
  EXPECT_EQ(run(src, o).status, "done");
  o.outputFormat = "auto";
  o.resize.enabled = true;
  o.resize.mode = "width";
  o.resize.width = 64;
  o.resize.noUpscale = false;
  EXPECT_EQ(run(src, o).status, "done");
}

// A kept original is the source itself: its size is the one the file list shows for the
// source, after the EXIF orientation, not a size change that did not happen.
TEST_F(PipelineTest, KeptOriginalHasTheDisplayedSize) {
  const std::string src = dir_.file("turned.jpg");
  test::write_file(
      src, test::make_jpeg(noise_image(64, 48), {.quality = 30, .exif = test::make_exif(6)}));
  const auto listed = probe_image(src);
  ASSERT_TRUE(listed.ok()) << listed.error();
  JobOptions o = options_with_output(dir_.file("out"));
  o.quality = 100;
  const FileResult r = run(src, o, listed->width, listed->height);
  ASSERT_EQ(r.status, "original") << r.message;
  EXPECT_EQ(test::read_file(r.outputPath), test::read_file(src));
  EXPECT_EQ(r.width, listed->width);
  EXPECT_EQ(r.height, listed->height);
  EXPECT_EQ(r.width, 48u);
  EXPECT_EQ(r.height, 64u);
  EXPECT_EQ(r.sourceWidth, 64u);  // as stored
  EXPECT_EQ(r.sourceHeight, 48u);
}

TEST_F(PipelineTest, SkipPolicyWithExistingName) {
  const std::string src = write_image(dir_.file("pic.jpg"), noise_image(64, 64), "jpeg", 95);
  fs::create_directories(dir_.file("out"));
  test::write_file(dir_.file("out/pic_min.jpg"), std::string("existing"));
  JobOptions o = options_with_output(dir_.file("out"));
  o.output.conflict = "skip";
  o.quality = 40;  // smaller than the source
  FileResult r = run(src, o);
  EXPECT_EQ(r.status, "skipped");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "同名文件已存在，已跳过");
  EXPECT_EQ(r.outputSize, 0u);
  EXPECT_EQ(test::read_file(dir_.file("out/pic_min.jpg")).size(), 8u);

  o.quality = 100;  // larger: the source stands in, at its own path
  FileResult original = run(src, o);
  EXPECT_EQ(original.status, "original");
  EXPECT_EQ(original.outputPath, src);
}

// "skip" with a file already at the output name is decided from the header, before decoding,
// whenever the result can only be "skipped": a source whose pixels are damaged shows it.
TEST_F(PipelineTest, SkipIsDecidedBeforeDecoding) {
  // Stored 40 x 30, shown 30 x 40 (orientation 6); its pixel data is garbage.
  auto png = test::make_png(test::test_pattern(40, 30),
                            {.color = test::PngColor::Rgb, .exif = test::make_exif(6)});
  const auto idat = std::search(png.begin(), png.end(), std::begin("IDAT"), std::end("IDAT") - 1);
  ASSERT_NE(idat, png.end());
  std::fill(idat + 4, idat + 12, std::uint8_t{0xFF});
  const std::string src = dir_.file("c.png");
  test::write_file(src, png);
  ASSERT_FALSE(decode_image(src).ok());

  fs::create_directories(dir_.file("out"));
  for (const char* name : {"c_40x30.webp", "c_20x27.webp", "c_40x30.png"}) {
    test::write_file(dir_.file(std::string("out/") + name), std::string("existing"));
  }
  JobOptions skip = options_with_output(dir_.file("out"));
  skip.output.conflict = "skip";
  skip.output.template_ = "{name}_{width}x{height}";
  skip.outputFormat = "webp";
  JobOptions resized = skip;  // the name shows the box, from the shown size
  resized.resize.enabled = true;
  resized.resize.mode = "width";
  resized.resize.width = 20;
  JobOptions may_stand_in = skip;  // the encoded size decides between "skipped" and "original"
  may_stand_in.outputFormat = "auto";
  JobOptions other_name = skip;
  other_name.output.template_ = "{name}";

  struct Case {
    const char* name;
    JobOptions options;
    bool skipped;
  };
  const Case cases[] = {
      {"output exists", skip, true},
      {"resized output exists", resized, true},
      {"the source may stand in", may_stand_in, false},
      {"nothing at the name", other_name, false},
  };
  for (const Case& c : cases) {
    const FileResult r = run(src, c.options);
    if (!c.skipped) {
      EXPECT_EQ(r.status, "error") << c.name;
      continue;
    }
    EXPECT_EQ(r.status, "skipped") << c.name << ": " << r.message;
    EXPECT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.message, "同名文件已存在，已跳过") << c.name;
    EXPECT_EQ(r.outputPath, "") << c.name;
    EXPECT_EQ(r.inputSize, png.size()) << c.name;
    EXPECT_EQ(r.outputSize, 0u) << c.name;
    EXPECT_EQ(r.width, 0u) << c.name;
    EXPECT_EQ(r.height, 0u) << c.name;
    EXPECT_EQ(r.sourceWidth, 40u) << c.name;
    EXPECT_EQ(r.sourceHeight, 30u) << c.name;
    EXPECT_EQ(r.format, "webp") << c.name;
    EXPECT_EQ(r.quality, c.options.quality) << c.name;
  }
  EXPECT_EQ(test::read_file(dir_.file("out/c_40x30.webp")).size(), 8u);
}

TEST_F(PipelineTest, AlphaIsFlattenedForJpegAndKeptForWebp) {
  RgbaBuffer img = noise_image(32, 32, 0);  // fully transparent
  const std::string src = write_image(dir_.file("alpha.png"), img, "png", 100, true);
  JobOptions o = options_with_output(dir_.file("out"));
  o.outputFormat = "jpeg";
  o.quality = 95;
  FileResult r = run(src, o);
  ASSERT_EQ(r.status, "done") << r.message;
  auto back = decode_image(r.outputPath);
  ASSERT_TRUE(back.ok());
  EXPECT_GE(back->image.pixels[0], 250);  // white
  EXPECT_GE(back->image.pixels[1], 250);

  o.outputFormat = "webp";
  o.lossless = true;
  FileResult w = run(src, o);
  ASSERT_EQ(w.status, "done") << w.message;
  auto webp = decode_image(w.outputPath);
  ASSERT_TRUE(webp.ok());
  EXPECT_TRUE(webp->has_alpha);
  EXPECT_EQ(webp->image.pixels[3], 0);
}

// Lossy TIFF holds JPEG data, which has no alpha: a transparent picture goes onto white as for
// JPEG output, also on the default options, instead of showing the colours stored under its
// transparent pixels. Lossless TIFF keeps the alpha.
TEST_F(PipelineTest, LossyTiffOfATransparentPictureIsOnWhite) {
  // A teal disc, opaque in the middle and fading out; black stored under the transparent corners.
  RgbaBuffer glow{64, 64, PixelBytes(64 * 64 * 4, 0)};
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      std::uint8_t* p = &glow.pixels[(std::size_t{y} * 64 + x) * 4];
      const double distance = std::hypot(x - 31.5, y - 31.5);
      p[1] = 160;
      p[2] = 160;
      p[3] = static_cast<std::uint8_t>(std::clamp(255.0 - (distance - 12.0) * 16.0, 0.0, 255.0));
      if (p[3] == 0) p[1] = p[2] = 0;
    }
  }
  const std::string src = dir_.file("glow.tif");
  test::write_file(src, test::make_tiff(glow, {.color = test::TiffColor::Rgba16}));

  JobOptions lossy = options_with_output(dir_.file("out"));  // keeps the format, lossy
  JobOptions target = lossy;
  target.qualityMode = "target";
  JobOptions lossless = lossy;
  lossless.lossless = true;
  struct Case {
    const char* name;
    JobOptions options;
    const char* output;
    bool on_white;
  };
  const Case cases[] = {
      {"lossy", lossy, "out/glow_min.tiff", true},
      {"target size", target, "out/glow_min (1).tiff", true},
      {"lossless", lossless, "out/glow_min (2).tiff", false},
  };
  for (const Case& c : cases) {
    const FileResult r = run(src, c.options);
    ASSERT_EQ(r.status, "done") << c.name << ": " << r.message;
    ASSERT_EQ(r.outputPath, dir_.file(c.output)) << c.name;
    auto back = decode_image(r.outputPath);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error();
    EXPECT_EQ(back->has_alpha, !c.on_white) << c.name;
    const std::uint8_t* corner = back->image.pixels.data();
    const std::uint8_t* middle = &back->image.pixels[(32 * 64 + 32) * 4];
    if (c.on_white) {
      EXPECT_GE(corner[0], 250) << c.name;
      EXPECT_GE(corner[1], 250) << c.name;
      EXPECT_GE(corner[2], 250) << c.name;
    } else {
      EXPECT_EQ(corner[3], 0) << c.name;
    }
    EXPECT_LE(middle[0], 12) << c.name;
    EXPECT_NEAR(middle[1], 160, 12) << c.name;
  }
}

TEST_F(PipelineTest, TargetMissedWritesTheSmallest) {
  // Grow the noise until even quality 5 cannot meet 5 KB, whatever the encoder's tables.
  std::uint32_t side = 128;
  while (encode_image(noise_image(side, side), "jpeg", 5, false)->size() <= 6 * 1024) side *= 2;
  const std::string src =
      write_image(dir_.file("big.png"), noise_image(side, side), "png", 100, true);
  JobOptions o = options_with_output(dir_.file("out"));
  o.outputFormat = "jpeg";
  o.qualityMode = "target";
  o.targetKB = 5;
  FileResult r = run(src, o);
  ASSERT_EQ(r.status, "size-missed")
      << r.message << " q=" << int(r.quality) << " size=" << r.outputSize << " side=" << side;
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.quality, 5);
  const auto kb = (r.outputSize * 2 + 1024) / 2048;
  EXPECT_EQ(r.message, "未达到目标体积，已取最小结果（约 " + std::to_string(kb) + " KB）");
  EXPECT_GT(r.outputSize, 5u * 1024);
}

TEST_F(PipelineTest, TargetReachedIsDone) {
  const std::string src =
      write_image(dir_.file("g.png"), test::gradient(128, 128), "png", 100, true);
  JobOptions o = options_with_output(dir_.file("out"));
  o.outputFormat = "jpeg";
  o.qualityMode = "target";
  o.targetKB = 200;
  FileResult r = run(src, o);
  EXPECT_EQ(r.status, "done");
  EXPECT_GE(r.quality, 90);
  EXPECT_LE(r.outputSize, 200u * 1024);
}

// Kept metadata is part of the result: a result over the target is never "done".
TEST_F(PipelineTest, TargetSizeCountsTheKeptMetadata) {
  std::vector<std::uint8_t> exif = test::make_exif(1);
  exif.resize(3 * 1024, 0);  // a camera's EXIF block with its maker notes
  const RgbaBuffer photo = noise_image(400, 300);
  const std::string src = dir_.file("photo.jpg");
  test::write_file(src, test::make_jpeg(photo, {.quality = 90, .exif = exif}));
  const auto decoded = decode_image(src);
  ASSERT_TRUE(decoded.ok()) << decoded.error();

  for (const char* format : {"jpeg", "webp"}) {
    // A target (in KB) that the pixels alone meet with less room to spare than the EXIF
    // needs, looked for from the size of a middling encoding up.
    std::uint32_t target_kb = static_cast<std::uint32_t>(
        encode_image(decoded->image, format, 50, false)->size() / 1024 + 1);
    for (const std::uint32_t last = target_kb + 40; target_kb < last; ++target_kb) {
      const auto plain = find_quality_for_target(decoded->image, format, target_kb * 1024);
      ASSERT_TRUE(plain.ok()) << plain.error();
      if (plain->reached && plain->bytes.size() + exif.size() > target_kb * 1024) break;
    }
    ASSERT_TRUE(find_quality_for_target(decoded->image, format, target_kb * 1024)->reached)
        << format;

    JobOptions o = options_with_output(dir_.file(std::string("out-") + format));
    o.outputFormat = format;
    o.qualityMode = "target";
    o.targetKB = target_kb;
    o.keepMetadata = true;
    o.onlyIfSmaller = false;
    const FileResult r = run(src, o);
    ASSERT_TRUE(r.ok) << format << ": " << r.message;
    EXPECT_EQ(r.outputSize, fs::file_size(r.outputPath)) << format;
    if (r.status == "done") {
      EXPECT_LE(r.outputSize, target_kb * 1024u) << format;
    } else {
      ASSERT_EQ(r.status, "size-missed") << format;
      EXPECT_GT(r.outputSize, target_kb * 1024u) << format;
    }
    // The EXIF was carried, not dropped to make room.
    const auto written = test::read_file(r.outputPath);
    EXPECT_NE(std::search(written.begin(), written.end(), exif.begin(), exif.begin() + 8),
              written.end())
        << format;

    // EXIF larger than the whole target can only miss it.
    std::vector<std::uint8_t> large = test::make_exif(1);
    large.resize(12 * 1024, 0);
    const std::string heavy = dir_.file(std::string("heavy-") + format + ".jpg");
    test::write_file(heavy, test::make_jpeg(photo, {.quality = 90, .exif = large}));
    o.targetKB = 8;
    const FileResult missed = run(heavy, o);
    EXPECT_EQ(missed.status, "size-missed") << format;
    EXPECT_GT(missed.outputSize, 8u * 1024) << format;
    EXPECT_EQ(missed.message, "未达到目标体积，已取最小结果（约 " +
                                  std::to_string((missed.outputSize * 2 + 1024) / 2048) + " KB）")
        << format;
  }
}

// The metadata is read from the segments and chunks that hold it, not with the whole source:
// a source of 5 GiB (the picture, then a sparse tail that no decoder reads) still gives its
// EXIF to every output that takes it.
TEST_F(PipelineTest, MetadataIsReadWithoutTheWholeSource) {
  const std::vector<std::uint8_t> exif = test::make_exif(1);
  const RgbaBuffer image = test::gradient(64, 48);
  const std::pair<const char*, std::vector<std::uint8_t>> sources[] = {
      {"huge.jpg", test::make_jpeg(image, {.quality = 90, .exif = exif})},
      {"huge.png", test::make_png(image, {.color = test::PngColor::Rgb, .exif = exif})},
  };
  for (const auto& [name, bytes] : sources) {
    const std::string src = dir_.file(name);
    test::write_file(src, bytes);
    fs::resize_file(src, 5ull << 30);
    for (const char* format : {"jpeg", "png", "webp"}) {
      JobOptions o = options_with_output(dir_.file(std::string("out-") + format));
      o.outputFormat = format;
      o.keepMetadata = true;
      const FileResult r = run(src, o);
      ASSERT_EQ(r.status, "done") << name << " to " << format << ": " << r.message;
      const auto written = test::read_file(r.outputPath);
      EXPECT_NE(std::search(written.begin(), written.end(), exif.begin(), exif.end()),
                written.end())
          << name << " to " << format;
    }
  }
}

TEST_F(PipelineTest, ExactLockedResizeNamesByTheBox) {
  const std::string src =
      write_image(dir_.file("wide.png"), test::gradient(400, 300), "png", 100, true);
  JobOptions o = options_with_output(dir_.file("out"));
  o.resize.enabled = true;
  o.resize.mode = "exact";
  o.resize.width = 192;
  o.resize.height = 108;
  o.resize.lockAspect = true;
  o.output.template_ = "{name}_{width}x{height}";
  FileResult r = run(src, o);
  ASSERT_EQ(r.status, "done") << r.message;
  EXPECT_EQ(r.outputPath, dir_.file("out/wide_192x108.png"));
  EXPECT_EQ(r.width, 144u);
  EXPECT_EQ(r.height, 108u);
  EXPECT_EQ(r.sourceWidth, 400u);
}

TEST_F(PipelineTest, AutoFormatFollowsTheSource) {
  // A hand-made 2x1 24-bit BMP becomes JPEG with the extension jpg.
  const unsigned char bmp[] = {'B', 'M', 62, 0, 0, 0, 0,   0, 0, 0, 54,  0, 0,  0, 40, 0,
                               0,   0,   2,  0, 0, 0, 1,   0, 0, 0, 1,   0, 24, 0, 0,  0,
                               0,   0,   8,  0, 0, 0, 0,   0, 0, 0, 0,   0, 0,  0, 0,  0,
                               0,   0,   0,  0, 0, 0, 255, 0, 0, 0, 255, 0, 0,  0};
  const std::string src = dir_.file("tiny.bmp");
  test::write_file(src, std::vector<std::uint8_t>(std::begin(bmp), std::end(bmp)));
  FileResult r = run(src, options_with_output(dir_.file("out")));
  ASSERT_EQ(r.status, "done") << r.message;
  EXPECT_EQ(r.format, "jpeg");
  EXPECT_EQ(r.outputPath, dir_.file("out/tiny_min.jpg"));
}

TEST(CopyOriginal, SameKeyCopiesNothingAndOtherwiseCopies) {
  TempDir dir;
  const std::string src = dir.file("a.png");
  test::write_file(src, std::string("abc"));
  EXPECT_TRUE(copy_original(src, dir.file("./a.png")).ok());
  EXPECT_EQ(test::read_file(src).size(), 3u);
  ASSERT_TRUE(copy_original(src, dir.file("x/y/a.png")).ok());
  EXPECT_EQ(test::read_file(dir.file("x/y/a.png")).size(), 3u);
  auto missing = copy_original(dir.file("none.png"), dir.file("b.png"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "文件不存在或已被移动");
  EXPECT_FALSE(fs::exists(dir.file("b.png")));
}

}  // namespace
}  // namespace kel
