/*
 * Exercises raster decoding end to end. Test helpers build image files in memory, write them into
 * a TempDir and open them through open_raster. The returned decoder answers width, height,
 * color_type and orientation from the header, and decode() then yields a DecodedFrame in the
 * format's own ColorType. to_rgba turns any frame into 8-bit RGBA and apply_orientation moves its
 * pixels for display, so most checks compare converted frames with an expected RGBA buffer.
 * Failures travel as text, which humanize_error maps to the msg texts. The later tests feed
 * truncated, corrupted, oversized and concurrently decoded files and require a specific, non-empty
 * error each time.
 */
#include "codec/raster_decoder.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <zlib.h>

#include "codec/messages.hpp"
#include "raster_test_support.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using test::decode_raster;
using test::open_raster;
using test::pixel_difference;
using test::TempDir;
using test::write_file;

// Copies the RGBA bytes out so EXPECT_EQ can compare them with plain byte vectors.
std::vector<std::uint8_t> rgba_of(const RgbaBuffer& image) {
  return {image.pixels.begin(), image.pixels.end()};
}

test::WebpOptions lossy_webp(int quality = 90) {
  test::WebpOptions options;
  options.lossless = false;
  options.quality = quality;
  return options;
}

// The expected RGBA of an image after a per-pixel rule.
template <class Fn>
std::vector<std::uint8_t> map_pixels(const RgbaBuffer& image, Fn&& fn) {
  // Starts from the image's own RGBA and lets fn rewrite each 4-byte pixel in place; the stride of
  // 4 relies on RgbaBuffer holding packed RGBA.
  std::vector<std::uint8_t> out(image.pixels.begin(), image.pixels.end());
  for (std::size_t i = 0; i < out.size(); i += 4) fn(&out[i]);
  return out;
}

// --- orientation and conversion ---

// A 3 x 2 grey frame whose samples name the stored positions:
//   1 2 3
//   4 5 6
DecodedFrame labelled_frame() {
  // Every sample is distinct, so after a turn or mirror the output order shows exactly where each
  // stored position went.
  return DecodedFrame{3, 2, ColorType::L8, {1, 2, 3, 4, 5, 6}};
}

// Checks all eight EXIF orientation values on the labelled 3 x 2 frame, plus the out-of-range
// values 0 and 9, which must leave it untouched.
TEST(ApplyOrientation, MovesPixelsForEveryExifValue) {
  struct Case {
    int orientation;
    std::uint32_t width, height;
    std::vector<std::uint8_t> shown;
  };
  // Worked example for value 6 (90 clockwise): the left column, read bottom to top as 4 1, becomes
  // the top row, so the 2 x 3 result reads 4 1 / 5 2 / 6 3. Values 5 to 8 swap width and height;
  // values 1 to 4 keep 3 x 2.
  const std::vector<Case> cases = {
      {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}},  // mirrored
      {3, 3, 2, {6, 5, 4, 3, 2, 1}},                                 // turned 180
      {4, 3, 2, {4, 5, 6, 1, 2, 3}},                                 // upside down
      {5, 2, 3, {1, 4, 2, 5, 3, 6}},                                 // transposed
      {6, 2, 3, {4, 1, 5, 2, 6, 3}},                                 // turned 90 clockwise
      {7, 2, 3, {6, 3, 5, 2, 4, 1}},                                 // transversed
      {8, 2, 3, {3, 6, 2, 5, 1, 4}},                                 // turned 90 counter-clockwise
      {0, 3, 2, {1, 2, 3, 4, 5, 6}},                                 // out of range: unchanged
      {9, 3, 2, {1, 2, 3, 4, 5, 6}},
  };
  for (const Case& c : cases) {
    const DecodedFrame out = apply_orientation(labelled_frame(), c.orientation);
    EXPECT_EQ(out.width, c.width) << c.orientation;
    EXPECT_EQ(out.height, c.height) << c.orientation;
    EXPECT_EQ(std::vector<std::uint8_t>(out.data.begin(), out.data.end()), c.shown)
        << c.orientation;
  }
}

TEST(ApplyOrientation, KeepsTheBytesOfWidePixelsTogether) {
  // Two 16-bit RGB pixels side by side; turning them keeps each pixel's six bytes in order.
  DecodedFrame frame{2, 1, ColorType::Rgb16, {}};
  // Pixel one is bytes 0..5 and pixel two is bytes 6..11, six bytes each because Rgb16 has three
  // 16-bit samples.
  for (std::uint8_t b = 0; b < 12; ++b) frame.data.push_back(b);
  const DecodedFrame out = apply_orientation(frame, 6);
  EXPECT_EQ(out.width, 1u);
  EXPECT_EQ(out.height, 2u);
  // Turning a 2 x 1 row clockwise gives a 1 x 2 column whose top is the left pixel, so the byte
  // sequence stays the same.
  EXPECT_EQ(out.data, frame.data);
  const DecodedFrame mirrored = apply_orientation(frame, 2);
  // Mirroring swaps the two 6-byte blocks as wholes, which shows that apply_orientation moves
  // bytes_per_pixel bytes at a time rather than single bytes.
  EXPECT_EQ(mirrored.data, (PixelBytes{6, 7, 8, 9, 10, 11, 0, 1, 2, 3, 4, 5}));
}

// Packs typed samples into bytes in host order, the same order the 16-bit and float frames are
// built with in ConvertsEachColourType.
template <class T>
std::vector<std::uint8_t> bytes_of(std::initializer_list<T> samples) {
  std::vector<std::uint8_t> out(samples.size() * sizeof(T));
  std::memcpy(out.data(), std::data(samples), out.size());
  return out;
}

// One pixel per colour type. Grey is copied into R, G and B, and missing alpha becomes 255. 16-bit
// samples divide by 257 with rounding, so 257 * 90 gives 90. Floats scale by 255 with clamping.
TEST(ToRgba, ConvertsEachColourType) {
  struct Case {
    ColorType type;
    std::vector<std::uint8_t> pixel;
    std::vector<std::uint8_t> rgba;
  };
  // Float rows: 0.5 * 255 = 127.5 lands on 128 and 0.2 * 255 = 51. -1 clamps to 0, 2 clamps to
  // 255, and NaN is expected as 0.
  const std::vector<Case> cases = {
      {ColorType::L8, {90}, {90, 90, 90, 255}},
      {ColorType::La8, {90, 20}, {90, 90, 90, 20}},
      {ColorType::Rgb8, {1, 2, 3}, {1, 2, 3, 255}},
      {ColorType::Rgba8, {1, 2, 3, 4}, {1, 2, 3, 4}},
      {ColorType::L16, bytes_of<std::uint16_t>({65535}), {255, 255, 255, 255}},
      {ColorType::La16, bytes_of<std::uint16_t>({257 * 90, 257 * 20}), {90, 90, 90, 20}},
      // 16-bit values round to the nearest 8-bit value: 128 * 257 - 129 is still nearer 127.
      {ColorType::Rgb16,
       bytes_of<std::uint16_t>({0, 128 * 257 - 129, 128 * 257 - 128}),
       {0, 127, 128, 255}},
      {ColorType::Rgba16, bytes_of<std::uint16_t>({257, 514, 771, 1028}), {1, 2, 3, 4}},
      {ColorType::Rgb32F, bytes_of<float>({0.0f, 0.5f, 1.0f}), {0, 128, 255, 255}},
      {ColorType::Rgba32F, bytes_of<float>({-1.0f, 2.0f, NAN, 0.2f}), {0, 255, 0, 51}},
  };
  for (const Case& c : cases) {
    const RgbaBuffer out =
        to_rgba(DecodedFrame{1, 1, c.type, PixelBytes(c.pixel.begin(), c.pixel.end())});
    EXPECT_EQ(out.width, 1u);
    EXPECT_EQ(rgba_of(out), c.rgba) << static_cast<int>(c.type);
    // Also ties bytes_per_pixel to the sample layout: one byte for L8, two 2-byte samples (four
    // bytes) for La16, three floats (twelve bytes) for Rgb32F.
    EXPECT_EQ(bytes_per_pixel(c.type), c.pixel.size()) << static_cast<int>(c.type);
  }
}

// Of the ten types listed, the five with a luminance-alpha or RGBA layout must report alpha and
// the five without must not.
TEST(ColorTypes, AlphaChannels) {
  for (ColorType t :
       {ColorType::La8, ColorType::Rgba8, ColorType::La16, ColorType::Rgba16, ColorType::Rgba32F}) {
    EXPECT_TRUE(color_type_has_alpha(t)) << static_cast<int>(t);
  }
  for (ColorType t :
       {ColorType::L8, ColorType::Rgb8, ColorType::L16, ColorType::Rgb16, ColorType::Rgb32F}) {
    EXPECT_FALSE(color_type_has_alpha(t)) << static_cast<int>(t);
  }
}

// --- dispatch ---

TEST(OpenDecoder, NamesFormatsWithoutDecoder) {
  // The decoder is picked from the leading bytes: c.dat is recognised as Ico from 0 0 1 0 and
  // d.dat as Pnm from "P6", and both are refused with the format named. Bytes matching no format
  // give the undetermined text.
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"a.xyz", {'h', 'e', 'l', 'l', 'o'}, "The image format could not be determined"},
      {"b.avif",
       {0, 0, 0, 0x1c, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f'},
       "The image format Avif is not supported"},
      {"c.dat", {0, 0, 1, 0, 1, 0}, "The image format Ico is not supported"},
      {"d.dat", {'P', '6', '\n', '1', ' ', '1'}, "The image format Pnm is not supported"},
  };
  for (const Case& c : cases) {
    write_file(dir.file(c.name), c.bytes);
    auto decoder = open_raster(dir.file(c.name));
    ASSERT_FALSE(decoder) << c.name;
    EXPECT_EQ(decoder.error(), c.text);
  }
}

// --- PNG ---

TEST(PngDecoder, DecodesEveryColourType) {
  using test::PngColor;
  // The translucent 8 x 6 pattern is the source for every variant. Each case states, as a rule
  // applied per RGBA pixel, what survives encoding in that colour type.
  const RgbaBuffer image = test::test_pattern(8, 6, true);
  const auto grey = [](std::uint8_t* p) { p[1] = p[2] = p[0], p[3] = 255; };
  const auto grey_alpha = [](std::uint8_t* p) { p[1] = p[2] = p[0]; };
  const auto opaque = [](std::uint8_t* p) { p[3] = 255; };
  const auto same = [](std::uint8_t*) {};
  // Grey2 keeps the top two bits of grey and spreads them over 0..255 in steps of 85. A sample of
  // 200 gives 200 >> 6 = 3 and 3 * 85 = 255; a sample of 100 gives 1 and 85.
  const auto grey2 = [](std::uint8_t* p) {
    p[0] = p[1] = p[2] = static_cast<std::uint8_t>((p[0] >> 6) * 85), p[3] = 255;
  };
  // RgbTrns expects the opaque image except for a single transparent pixel.
  auto rgb_trns = map_pixels(image, opaque);
  rgb_trns[3] = 0;  // pixel (0, 0) holds the key colour
  struct Case {
    PngColor color;
    ColorType type;
    std::vector<std::uint8_t> rgba;
  };
  // An 8-bit palette decodes as Rgb8 and gains alpha only with transparency data. The 16-bit
  // colour types keep 16-bit ColorTypes, and to_rgba brings them back to the same 8-bit
  // expectation.
  const std::vector<Case> cases = {
      {PngColor::Grey, ColorType::L8, map_pixels(image, grey)},
      {PngColor::Grey2, ColorType::L8, map_pixels(image, grey2)},
      {PngColor::GreyAlpha, ColorType::La8, map_pixels(image, grey_alpha)},
      {PngColor::Rgb, ColorType::Rgb8, map_pixels(image, opaque)},
      {PngColor::Rgba, ColorType::Rgba8, map_pixels(image, same)},
      {PngColor::Palette, ColorType::Rgb8, map_pixels(image, opaque)},
      {PngColor::PaletteTrns, ColorType::Rgba8, map_pixels(image, same)},
      {PngColor::RgbTrns, ColorType::Rgba8, rgb_trns},
      {PngColor::Grey16, ColorType::L16, map_pixels(image, grey)},
      {PngColor::GreyAlpha16, ColorType::La16, map_pixels(image, grey_alpha)},
      {PngColor::Rgb16, ColorType::Rgb16, map_pixels(image, opaque)},
      {PngColor::Rgba16, ColorType::Rgba16, map_pixels(image, same)},
  };
  TempDir dir;
  // Every case runs twice, plain and interlaced, so both PNG layouts must produce identical
  // pixels.
  for (bool interlaced : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message()
                   << "colour " << static_cast<int>(c.color) << (interlaced ? " interlaced" : ""));
      const std::string path = dir.file("image.png");
      write_file(path, test::make_png(image, {c.color, interlaced, {}}));
      auto decoder = open_raster(path);
      ASSERT_TRUE(decoder) << decoder.error();
      EXPECT_EQ(decoder.value()->width(), 8u);
      EXPECT_EQ(decoder.value()->height(), 6u);
      EXPECT_EQ(decoder.value()->color_type(), c.type);
      auto frame = decoder.value()->decode();
      ASSERT_TRUE(frame) << frame.error();
      EXPECT_EQ(frame->type, c.type);
      // pixel_difference yields empty text when the buffers match, so any mismatch shows up as the
      // failing value.
      EXPECT_EQ(pixel_difference(c.rgba, to_rgba(std::move(frame.value()))), "");
    }
  }
}

TEST(PngDecoder, SixteenBitSamplesAreNativeEndian) {
  TempDir dir;
  const std::string path = dir.file("wide.png");
  write_file(path, test::make_png(test::test_pattern(2, 1), {test::PngColor::Rgb16, false, {}}));
  auto frame = decode_raster(path);
  ASSERT_TRUE(frame) << frame.error();
  std::uint16_t first_red = 0;
  // Reads the first red sample through memcpy as a host-order uint16_t and expects 7 * 257 = 1799,
  // the 16-bit counterpart of an 8-bit 7.
  std::memcpy(&first_red, frame->data.data(), 2);
  EXPECT_EQ(first_red, 7 * 257);
}

// The orientation comes from an EXIF block carrying the value 6.
TEST(PngDecoder, ReadsOrientationFromExif) {
  TempDir dir;
  const std::string path = dir.file("turned.png");
  write_file(path, test::make_png(test::test_pattern(4, 3),
                                  {test::PngColor::Rgb, false, test::make_exif(6, true)}));
  auto decoder = open_raster(path);
  ASSERT_TRUE(decoder) << decoder.error();
  auto orientation = decoder.value()->orientation();
  ASSERT_TRUE(orientation) << orientation.error();
  EXPECT_EQ(orientation.value(), 6);

  // Rewriting the same path with default options gives a PNG without EXIF. orientation() must then
  // return a failed result rather than a default value.
  write_file(path, test::make_png(test::test_pattern(4, 3), {}));
  auto plain = open_raster(path);
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain.value()->orientation());
}

// --- JPEG ---

// The colour at the centre of each quadrant.
std::vector<std::array<int, 3>> quadrant_colours(const RgbaBuffer& image) {
  // Samples one pixel at a quarter and at three quarters of each axis, in the order top-left,
  // top-right, bottom-left, bottom-right. For 32 x 32 these are (8, 8), (24, 8), (8, 24) and (24,
  // 24), away from the lossy borders between quadrants.
  std::vector<std::array<int, 3>> out;
  for (auto [fx, fy] : {std::pair{1, 1}, {3, 1}, {1, 3}, {3, 3}}) {
    // Multiplying before dividing keeps odd sizes inside the image: a width of 13 at three
    // quarters gives 13 * 3 / 4 = 9.
    const std::size_t x = image.width * static_cast<std::uint32_t>(fx) / 4;
    const std::size_t y = image.height * static_cast<std::uint32_t>(fy) / 4;
    const std::uint8_t* p = image.pixels.data() + (y * image.width + x) * 4;
    out.push_back({p[0], p[1], p[2]});
  }
  return out;
}

// Compares channel by channel within a tolerance, since JPEG and lossy WebP do not return exact
// values.
void expect_colours_near(const std::vector<std::array<int, 3>>& actual,
                         const std::vector<std::array<int, 3>>& expected, int tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t q = 0; q < actual.size(); ++q) {
    for (std::size_t c = 0; c < 3; ++c) {
      EXPECT_NEAR(actual[q][c], expected[q][c], tolerance) << "quadrant " << q << " channel " << c;
    }
  }
}

// Red, green, blue and white quadrants at quality 95 must come back within 12 of their values.
// CMYK, plain CMYK and YCCK sources all decode to Rgb8; grey decodes to L8.
TEST(JpegDecoder, DecodesColourGreyAndCmyk) {
  using test::JpegColor;
  const std::vector<std::array<int, 3>> colour = {
      {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const std::vector<std::array<int, 3>> grey = {
      {255, 255, 255}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}};
  struct Case {
    JpegColor color;
    bool progressive;
    ColorType type;
    std::vector<std::array<int, 3>> expected;
  };
  const std::vector<Case> cases = {
      {JpegColor::Rgb, false, ColorType::Rgb8, colour},
      {JpegColor::Rgb, true, ColorType::Rgb8, colour},
      {JpegColor::Grey, false, ColorType::L8, grey},
      {JpegColor::Cmyk, false, ColorType::Rgb8, colour},
      {JpegColor::CmykPlain, false, ColorType::Rgb8, colour},
      {JpegColor::Ycck, false, ColorType::Rgb8, colour},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "colour " << static_cast<int>(c.color)
                                    << (c.progressive ? " progressive" : ""));
    const std::string path = dir.file("photo.jpg");
    write_file(path, test::make_jpeg(test::quadrants(32, 32), {c.color, 95, c.progressive, {}}));
    auto decoder = open_raster(path);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder.value()->color_type(), c.type);
    auto frame = decoder.value()->decode();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->type, c.type);
    expect_colours_near(quadrant_colours(to_rgba(std::move(frame.value()))), c.expected, 12);
  }
}

// The reported size is the stored 40 x 24 even with orientation 6 set; turning is a separate step
// on the decoded frame.
TEST(JpegDecoder, ReportsSizeAndOrientationFromTheHeader) {
  TempDir dir;
  const std::string path = dir.file("turned.jpeg");
  write_file(path, test::make_jpeg(test::quadrants(40, 24), {.exif = test::make_exif(6, false)}));
  auto decoder = open_raster(path);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder.value()->width(), 40u);
  EXPECT_EQ(decoder.value()->height(), 24u);
  auto orientation = decoder.value()->orientation();
  ASSERT_TRUE(orientation) << orientation.error();
  EXPECT_EQ(orientation.value(), 6);

  // Turned for display: the red top-left quadrant ends up top right.
  auto frame = decoder.value()->decode();
  ASSERT_TRUE(frame) << frame.error();
  // Orientation 6 turns the 40 x 24 frame into 24 x 40. Red moves from top left to top right, blue
  // from bottom left to top left, green from top right to bottom right, and white from bottom
  // right to bottom left.
  const RgbaBuffer shown = to_rgba(apply_orientation(std::move(frame.value()), 6));
  EXPECT_EQ(shown.width, 24u);
  EXPECT_EQ(shown.height, 40u);
  expect_colours_near(quadrant_colours(shown),
                      {{0, 0, 255}, {255, 0, 0}, {255, 255, 255}, {0, 255, 0}}, 12);
}

TEST(JpegDecoder, TruncatedFileFailsAsPremature) {
  TempDir dir;
  auto bytes = test::make_jpeg(test::test_pattern(64, 64), {});
  // Two thirds of the bytes are kept, and the library's premature-end wording must come through
  // unchanged.
  bytes.resize(bytes.size() * 2 / 3);
  const std::string path = dir.file("cut.jpg");
  write_file(path, bytes);
  auto frame = decode_raster(path);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error(), "Premature end of JPEG file");
  // humanize_error must map that raw library text to the generic damaged-file message.
  EXPECT_EQ(humanize_error(frame.error()), msg::kDamaged);
}

// --- Straight to RGBA ---

// What decoding hands on: every decoder's RGBA frame holds exactly the pixels that converting its
// own frame gives, whether it writes RGBA itself (JPEG, PNG up to 8 bits) or converts after.
TEST(RasterDecoder, RgbaFrameEqualsTheConvertedOwnFrame) {
  using test::JpegColor;
  using test::PngColor;
  // 19 x 13 with alpha gives odd row lengths. Every PNG colour type, plain and interlaced, every
  // JPEG colour, baseline and progressive, and one lossless WebP all go through the same
  // comparison.
  const RgbaBuffer image = test::test_pattern(19, 13, true);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  for (PngColor color :
       {PngColor::Grey, PngColor::Grey2, PngColor::GreyAlpha, PngColor::Rgb, PngColor::Rgba,
        PngColor::Palette, PngColor::PaletteTrns, PngColor::RgbTrns, PngColor::Grey16,
        PngColor::GreyAlpha16, PngColor::Rgb16, PngColor::Rgba16}) {
    for (bool interlaced : {false, true}) {
      cases.push_back(
          {"png " + std::to_string(static_cast<int>(color)) + (interlaced ? " interlaced" : ""),
           test::make_png(image, {color, interlaced, {}})});
    }
  }
  for (JpegColor color :
       {JpegColor::Rgb, JpegColor::Grey, JpegColor::Cmyk, JpegColor::CmykPlain, JpegColor::Ycck}) {
    for (bool progressive : {false, true}) {
      cases.push_back(
          {"jpeg " + std::to_string(static_cast<int>(color)) + (progressive ? " progressive" : ""),
           test::make_jpeg(image, {color, 90, progressive, {}})});
    }
  }
  cases.push_back({"webp", test::make_webp(image)});
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("image");
    write_file(path, c.bytes);
    // Reference result: the frame in the format's own type, converted with to_rgba. A second
    // decoder is opened below for decode_rgba8.
    auto own = decode_raster(path);
    ASSERT_TRUE(own) << own.error();
    const RgbaBuffer converted = to_rgba(std::move(own.value()));
    auto decoder = open_raster(path);
    ASSERT_TRUE(decoder) << decoder.error();
    // decode_rgba8 must tag the frame Rgba8 and match to_rgba of the own frame byte for byte, in
    // width, height and pixels.
    auto rgba = decoder.value()->decode_rgba8();
    ASSERT_TRUE(rgba) << rgba.error();
    EXPECT_EQ(rgba->type, ColorType::Rgba8);
    EXPECT_EQ(rgba->width, converted.width);
    EXPECT_EQ(rgba->height, converted.height);
    EXPECT_EQ(rgba->data, converted.pixels);
  }

  // A cut file fails the same way on both.
  for (auto bytes : {test::make_png(image, {}), test::make_jpeg(image, {})}) {
    // Each copy is cut to two thirds. The header still opens, so the failure must come from
    // decode_rgba8, with the same text the own-type decode gives.
    bytes.resize(bytes.size() * 2 / 3);
    const std::string path = dir.file("cut");
    write_file(path, bytes);
    auto own = decode_raster(path);
    ASSERT_FALSE(own);
    auto decoder = open_raster(path);
    ASSERT_TRUE(decoder) << decoder.error();
    auto rgba = decoder.value()->decode_rgba8();
    ASSERT_FALSE(rgba);
    EXPECT_EQ(rgba.error(), own.error());
  }
}

// --- WebP ---

TEST(WebpDecoder, DecodesStillImages) {
  TempDir dir;
  const RgbaBuffer opaque = test::test_pattern(9, 7);
  const RgbaBuffer translucent = test::test_pattern(9, 7, true);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    ColorType type;
    std::vector<std::uint8_t> rgba;
  };
  // Lossless stills must round-trip exactly. The opaque source reports Rgb8 and the translucent
  // one Rgba8.
  const std::vector<Case> cases = {
      {"lossless opaque", test::make_webp(opaque), ColorType::Rgb8, rgba_of(opaque)},
      {"lossless alpha", test::make_webp(translucent), ColorType::Rgba8, rgba_of(translucent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("still.webp");
    write_file(path, c.bytes);
    auto decoder = open_raster(path);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder.value()->width(), 9u);
    EXPECT_EQ(decoder.value()->height(), 7u);
    EXPECT_EQ(decoder.value()->color_type(), c.type);
    auto frame = decoder.value()->decode();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(pixel_difference(c.rgba, to_rgba(std::move(frame.value()))), "");
  }

  // The lossy file decodes to Rgb8 and is checked by quadrant colour within 16 rather than pixel
  // by pixel.
  const std::string lossy = dir.file("lossy.webp");
  write_file(lossy, test::make_webp(test::quadrants(32, 32), lossy_webp(95)));
  auto frame = decode_raster(lossy);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->type, ColorType::Rgb8);
  expect_colours_near(quadrant_colours(to_rgba(std::move(frame.value()))),
                      {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}}, 16);
}

TEST(WebpDecoder, AnimationGivesItsFirstFrame) {
  TempDir dir;
  const RgbaBuffer first = test::test_pattern(12, 10);
  const RgbaBuffer second = test::quadrants(12, 10);
  const RgbaBuffer third = test::test_pattern(12, 10, true);
  const std::string path = dir.file("moving.webp");
  // Three different 12 x 10 frames; only the first must come back from decode().
  write_file(path, test::make_animated_webp({first, second, third}));
  auto decoder = open_raster(path);
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder.value()->width(), 12u);
  EXPECT_EQ(decoder.value()->height(), 10u);
  auto frame = decoder.value()->decode();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(pixel_difference(first.pixels, to_rgba(std::move(frame.value()))), "");
}

TEST(WebpDecoder, ReadsOrientationFromTheExifChunk) {
  TempDir dir;
  const std::string path = dir.file("turned.webp");
  write_file(path, test::make_webp(test::test_pattern(5, 4), {.exif = test::make_exif(8, true)}));
  auto decoder = open_raster(path);
  ASSERT_TRUE(decoder) << decoder.error();
  auto orientation = decoder.value()->orientation();
  ASSERT_TRUE(orientation) << orientation.error();
  EXPECT_EQ(orientation.value(), 8);
  // The whole file was read for the chunk; decoding still works.
  auto frame = decoder.value()->decode();
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(pixel_difference(test::test_pattern(5, 4).pixels, to_rgba(std::move(frame.value()))),
            "");
}

// --- TIFF ---

TEST(TiffDecoder, DecodesSampleLayouts) {
  using test::TiffColor;
  // Expected-pixel rules as in the PNG test, held in std::function so that cases with different
  // lambdas share one Case type.
  const auto grey = [](std::uint8_t* p) { p[1] = p[2] = p[0], p[3] = 255; };
  const auto grey_alpha = [](std::uint8_t* p) { p[1] = p[2] = p[0]; };
  const auto opaque = [](std::uint8_t* p) { p[3] = 255; };
  const auto same = [](std::uint8_t*) {};
  struct Case {
    const char* name;
    TiffColor color;
    test::TiffOptions options;
    ColorType type;
    std::function<void(std::uint8_t*)> expected;
    // Exact by default; the premultiplied and separate-plane cases allow 3 per channel.
    int tolerance = 0;
  };
  // Compression 5 is LZW and 8 is Deflate, as the case names say. The list covers strips and
  // tiles, both byte orders, float samples, a palette, and CMYK decoded to Rgb8.
  const std::vector<Case> cases = {
      {"grey", TiffColor::Grey8, {}, ColorType::L8, grey},
      {"grey+alpha", TiffColor::GreyAlpha8, {}, ColorType::La8, grey_alpha},
      {"rgb", TiffColor::Rgb8, {}, ColorType::Rgb8, opaque},
      {"rgb lzw", TiffColor::Rgb8, {.compression = 5}, ColorType::Rgb8, opaque},
      {"rgb deflate tiled",
       TiffColor::Rgb8,
       {.tiled = true, .compression = 8},
       ColorType::Rgb8,
       opaque},
      {"rgba", TiffColor::Rgba8, {}, ColorType::Rgba8, same},
      {"rgba premultiplied", TiffColor::Rgba8Premultiplied, {}, ColorType::Rgba8, same, 3},
      {"rgba separate planes",
       TiffColor::Rgba8,
       {.separate_planes = true},
       ColorType::Rgba8,
       same,
       3},
      {"grey 16", TiffColor::Grey16, {}, ColorType::L16, grey},
      {"rgb 16", TiffColor::Rgb16, {}, ColorType::Rgb16, opaque},
      {"rgb 16 big-endian", TiffColor::Rgb16, {.big_endian = true}, ColorType::Rgb16, opaque},
      {"rgba 16 tiled", TiffColor::Rgba16, {.tiled = true}, ColorType::Rgba16, same},
      {"rgb float", TiffColor::RgbFloat, {}, ColorType::Rgb32F, opaque},
      {"palette", TiffColor::Palette8, {}, ColorType::Rgb8, opaque},
      {"cmyk", TiffColor::Cmyk8, {}, ColorType::Rgb8, opaque},
  };
  // 13 x 11 with alpha: not a multiple of the tile or strip size, fewer than 256 colours.
  const RgbaBuffer image = test::test_pattern(13, 11, true);
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case's options are copied so the colour field can be filled in while the case list stays
    // const.
    test::TiffOptions options = c.options;
    options.color = c.color;
    const std::string path = dir.file("image.tif");
    write_file(path, test::make_tiff(image, options));
    auto decoder = open_raster(path);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder.value()->width(), 13u);
    EXPECT_EQ(decoder.value()->height(), 11u);
    EXPECT_EQ(decoder.value()->color_type(), c.type);
    // These files carry no orientation tag, so orientation() must report a failed result.
    EXPECT_FALSE(decoder.value()->orientation());
    auto frame = decoder.value()->decode();
    ASSERT_TRUE(frame) << frame.error();
    EXPECT_EQ(frame->type, c.type);
    EXPECT_EQ(pixel_difference(map_pixels(image, c.expected), to_rgba(std::move(frame.value())),
                               c.tolerance),
              "");
  }
}

TEST(TiffDecoder, GivesStoredRowsAndTheOrientationTag) {
  // libtiff could turn the rows itself; the decoder must hand them over as stored, since the
  // orientation is applied once for every format.
  const RgbaBuffer image = test::test_pattern(6, 4);
  TempDir dir;
  // Both an RGB layout and a palette layout are checked, with a 180-degree value and with a value
  // that swaps the axes.
  for (auto color : {test::TiffColor::Rgb8, test::TiffColor::Palette8}) {
    for (int orientation : {3, 6}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(color) << " orientation " << orientation);
      const std::string path = dir.file("turned.tiff");
      write_file(path, test::make_tiff(image, {.color = color, .orientation = orientation}));
      auto decoder = open_raster(path);
      ASSERT_TRUE(decoder) << decoder.error();
      auto value = decoder.value()->orientation();
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(value.value(), orientation);
      auto frame = decoder.value()->decode();
      ASSERT_TRUE(frame) << frame.error();
      // The pixels equal the source exactly despite the tag, so rows arrive as stored.
      EXPECT_EQ(pixel_difference(image.pixels, to_rgba(std::move(frame.value()))), "");
    }
  }
}

// For each value 1..8, all four formats must report the orientation from their own metadata: EXIF
// in PNG, JPEG and WebP, and the orientation tag in TIFF.
TEST(RasterDecoders, ReadEveryOrientationFromTheirMetadata) {
  const RgbaBuffer image = test::test_pattern(6, 4);
  TempDir dir;
  for (int orientation = 1; orientation <= 8; ++orientation) {
    // Even values use big-endian metadata and odd values little-endian, so each format meets both
    // byte orders across the loop.
    const bool big_endian = orientation % 2 == 0;
    const auto exif = test::make_exif(orientation, big_endian);
    test::PngOptions png;
    png.exif = exif;
    test::JpegOptions jpeg;
    jpeg.exif = exif;
    test::WebpOptions webp;
    webp.exif = exif;
    const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
        {"o.png", test::make_png(image, png)},
        {"o.jpg", test::make_jpeg(image, jpeg)},
        {"o.webp", test::make_webp(image, webp)},
        {"o.tif", test::make_tiff(image, {.orientation = orientation, .big_endian = big_endian})},
    };
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(testing::Message() << name << " orientation " << orientation);
      write_file(dir.file(name), bytes);
      auto decoder = open_raster(dir.file(name));
      ASSERT_TRUE(decoder) << decoder.error();
      auto value = decoder.value()->orientation();
      ASSERT_TRUE(value) << value.error();
      EXPECT_EQ(value.value(), orientation);
      // The size is the stored one; turning is left to apply_orientation.
      EXPECT_EQ(decoder.value()->width(), 6u);
      EXPECT_EQ(decoder.value()->height(), 4u);
    }
  }
}

// --- corrupt input ---

std::uint32_t be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  // Reads a big-endian 32-bit value, the byte order of PNG chunk fields.
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Writes v big-endian: i = 0 stores v >> 24, and i = 3 stores the lowest byte.
void put_be32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// A PNG whose IHDR says width x height (with a correct CRC), whatever the data holds.
std::vector<std::uint8_t> png_claiming(std::uint32_t width, std::uint32_t height) {
  // The PNG layout gives the offsets: an 8-byte signature, the IHDR length at 8, the type at 12,
  // the width at 16, the height at 20, five more IHDR bytes, and the CRC at 29.
  auto bytes = test::make_png(test::test_pattern(4, 4), {test::PngColor::Rgba, false, {}});
  put_be32(bytes, 16, width);
  put_be32(bytes, 20, height);
  // The CRC covers the 4-byte chunk type plus the 13 data bytes, 17 bytes from offset 12.
  // Recomputing it keeps the chunk valid, so only the size is false.
  const uLong crc = crc32(0, bytes.data() + 12, 17);  // chunk type and data
  put_be32(bytes, 29, static_cast<std::uint32_t>(crc));
  // Reading the CRC back through be32 checks put_be32.
  EXPECT_EQ(be32(bytes, 29), static_cast<std::uint32_t>(crc));
  return bytes;
}

// A JPEG whose frame header says width x height.
std::vector<std::uint8_t> jpeg_claiming(std::uint16_t width, std::uint16_t height) {
  // Finds the first FF C0 baseline frame marker. The bound i + 9 < size keeps i + 8 inside the
  // buffer.
  auto bytes = test::make_jpeg(test::test_pattern(16, 16), {});
  for (std::size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {
      // A 2-byte length and a 1-byte precision follow the marker, so the height sits at i + 5 and
      // the width at i + 7, each big-endian.
      bytes[i + 5] = static_cast<std::uint8_t>(height >> 8);
      bytes[i + 6] = static_cast<std::uint8_t>(height);
      bytes[i + 7] = static_cast<std::uint8_t>(width >> 8);
      bytes[i + 8] = static_cast<std::uint8_t>(width);
      return bytes;
    }
  }
  ADD_FAILURE() << "no SOF0 marker";
  return bytes;
}

// A GIF whose logical screen says width x height.
std::vector<std::uint8_t> gif_claiming(std::uint16_t width, std::uint16_t height) {
  // The logical screen width and height are little-endian 16-bit fields directly after the 6-byte
  // signature, at offsets 6 and 8.
  auto bytes = test::make_gif(4, 4, {{test::test_pattern(4, 4)}});
  bytes[6] = static_cast<std::uint8_t>(width), bytes[7] = static_cast<std::uint8_t>(width >> 8);
  bytes[8] = static_cast<std::uint8_t>(height), bytes[9] = static_cast<std::uint8_t>(height >> 8);
  return bytes;
}

// A GIF whose first frame says width x height; its data holds 24 x 20 pixels.
std::vector<std::uint8_t> gif_frame_claiming(std::uint16_t width, std::uint16_t height) {
  // Byte 13 must be the image separator 0x2C for the fixed offsets to hold. The frame's left and
  // top follow at 14 and 16, then its width and height at 18 and 20, little-endian.
  auto bytes = test::make_gif(24, 20, {{test::quadrants(24, 20)}});
  EXPECT_EQ(bytes[13], 0x2C);  // no global colour table and no extension before the frame
  bytes[18] = static_cast<std::uint8_t>(width), bytes[19] = static_cast<std::uint8_t>(width >> 8);
  bytes[20] = static_cast<std::uint8_t>(height), bytes[21] = static_cast<std::uint8_t>(height >> 8);
  return bytes;
}

// A BMP whose header says width x height.
std::vector<std::uint8_t> bmp_claiming(std::int32_t width, std::int32_t height, bool alpha) {
  // The signed 32-bit width and height at offsets 18 and 22 also accept negative values, as in
  // negative.bmp.
  auto bytes = test::make_bmp(test::test_pattern(4, 4), alpha);
  std::memcpy(bytes.data() + 18, &width, 4);
  std::memcpy(bytes.data() + 22, &height, 4);
  return bytes;
}

// A lossless WebP whose bitstream header says width x height.
std::vector<std::uint8_t> webp_claiming(std::uint32_t width, std::uint32_t height) {
  // After the 12-byte RIFF header, the VP8L chunk has its size at 16 and a one-byte signature at
  // 20, so the packed size word starts at 21, low byte first.
  auto bytes = test::make_webp(test::test_pattern(4, 4, true));
  EXPECT_EQ(std::memcmp(bytes.data() + 12, "VP8L", 4), 0);
  // 14 bits width - 1, 14 bits height - 1, alpha flag, 3 bits version.
  const std::uint32_t bits = (width - 1) | ((height - 1) << 14) | (1u << 28);
  for (int i = 0; i < 4; ++i)
    bytes[21 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  return bytes;
}

// Keeps the leading fraction, truncating: 1000 bytes at 0.05 keep 50, and at 0.6 keep 600.
std::vector<std::uint8_t> cut(std::vector<std::uint8_t> bytes, double keep) {
  bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * keep));
  return bytes;
}

// Every case must fail, at open or at decode, with non-empty text that contains no file path. All
// but the zero-size cases must also humanize to the damaged message.
TEST(RasterDecoders, CorruptInputFailsWithAText) {
  const RgbaBuffer image = test::test_pattern(24, 20, true);
  const auto png = test::make_png(image, {});
  const auto jpeg = test::make_jpeg(image, {});
  const auto gif = test::make_gif(24, 20, {{test::quadrants(24, 20)}, {test::quadrants(24, 20)}});
  const auto webp = test::make_webp(image, lossy_webp());
  const auto tiff = test::make_tiff(image, {.color = test::TiffColor::Rgba8});
  const auto bmp = test::make_bmp(image, true);
  auto flipped = png;
  flipped[png.size() / 2] ^= 0x55;  // inside IDAT: the CRC no longer matches
  auto damaged_tiff = test::make_tiff(image, {.compression = 8});
  for (std::size_t i = 40; i < 80; ++i) damaged_tiff[i] ^= 0xA5;  // inside the first strip
  // Bytes 2 and 3 of a TIFF header hold the version 42; changing one of them means the header no
  // longer reads as version 42.
  auto bad_tiff_magic = tiff;
  bad_tiff_magic[2] = 0x2B;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool opens;  // whether the header still reads; decoding fails either way
  };
  // Empty files and cut headers fail at open. Cut data, CRC damage and sizes larger than the data
  // mostly get through open and fail at decode.
  const std::vector<Case> cases = {
      {"empty.png", {}, false},
      {"empty.jpg", {}, false},
      {"empty.gif", {}, false},
      {"empty.webp", {}, false},
      {"empty.tif", {}, false},
      {"empty.bmp", {}, false},
      {"header.png", cut(png, 0.1), false},
      {"header.jpg", cut(jpeg, 0.05), false},
      {"header.gif", std::vector<std::uint8_t>(gif.begin(), gif.begin() + 8), false},
      {"header.webp", cut(webp, 0.05), false},
      {"header.bmp", cut(bmp, 0.05), false},
      {"cut.png", cut(png, 0.6), true},
      {"cut.jpg", cut(jpeg, 0.6), true},
      {"cut.gif", cut(gif, 0.3), true},
      {"cut.webp", cut(webp, 0.6), true},
      {"cut.tif", cut(tiff, 0.5), false},  // libtiff writes the directory last
      {"damaged.tif", damaged_tiff, true},
      {"cut.bmp", cut(bmp, 0.6), true},
      {"crc.png", flipped, true},
      {"magic.tif", bad_tiff_magic, false},
      {"lying.png", png_claiming(400, 300), true},
      {"lying.jpg", jpeg_claiming(400, 300), true},
      {"lying.bmp", bmp_claiming(400, 300, false), true},
      {"lying.gif", gif_frame_claiming(400, 300), true},
      {"zero.png", png_claiming(0, 4), false},
      {"zero.jpg", jpeg_claiming(0, 16), false},
      {"zero.bmp", bmp_claiming(0, 4, false), true},
      {"zero.gif", gif_claiming(0, 4), true},
      {"negative.bmp", bmp_claiming(-4, 4, false), false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    write_file(path, c.bytes);
    auto decoder = open_raster(path);
    EXPECT_EQ(bool(decoder), c.opens) << (decoder ? "" : decoder.error());
    std::string text;
    if (decoder) {
      auto frame = decoder.value()->decode();
      ASSERT_FALSE(frame);
      text = frame.error();
    } else {
      text = decoder.error();
    }
    EXPECT_FALSE(text.empty());
    // No failure text may contain the temporary directory's path.
    EXPECT_EQ(text.find(dir.path().string()), std::string::npos) << "a path in " << text;
    // A zero size opens when the format allows it, and is worded later by the size check.
    const std::string name = c.name;
    // The zero cases are spared the damaged-message check; an opened one must still report width
    // 0.
    if (name.starts_with("zero")) {
      if (decoder) {
        EXPECT_EQ(decoder.value()->width(), 0u);
      }
    } else {
      // Every other failure, whatever the format or stage, must map to msg::kDamaged.
      EXPECT_EQ(humanize_error(text), msg::kDamaged) << text;
    }
  }
}

// Each header claims more than the stated limit. The PNG claims 12000 x 12000 pixels at four bytes
// each, 576,000,000 bytes against 536,870,912 in 512 MiB. The WebP claims 268,435,456 pixels.
TEST(RasterDecoders, EnforceTheAllocationLimit) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width, height;
  };
  // Each claims more than 512 MiB of pixels while its header stays readable.
  const std::vector<Case> cases = {
      {"big.png", png_claiming(12000, 12000), 12000, 12000},
      {"big.jpg", jpeg_claiming(15000, 15000), 15000, 15000},
      {"big.gif", gif_claiming(65535, 65535), 65535, 65535},
      {"big.bmp", bmp_claiming(15000, 15000, true), 15000, 15000},
      {"big.webp", webp_claiming(16384, 16384), 16384, 16384},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    write_file(path, c.bytes);
    // Opening must succeed and report the claimed size; only decode() meets the limit.
    auto decoder = open_raster(path);
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_EQ(decoder.value()->width(), c.width);
    EXPECT_EQ(decoder.value()->height(), c.height);
    auto frame = decoder.value()->decode();
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error(), "Memory limit exceeded");
  }
}

TEST(RasterDecoders, SurviveDamagedBytesAndEveryKindOfCut) {
  // Deterministic damage: some bytes overwritten, or the file cut short. Each attempt must end
  // with a frame or a failure text; the sanitizers watch for reads out of bounds.
  const RgbaBuffer image = test::test_pattern(12, 10, true);
  test::PngOptions interlaced;
  interlaced.interlaced = true;
  test::JpegOptions progressive;
  progressive.progressive = true;
  // Covers interlaced PNG, progressive JPEG, a two-frame GIF, still and animated WebP, LZW-strip
  // and tiled palette TIFF, and BMP with alpha.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
      {"a.png", test::make_png(image, interlaced)},
      {"b.jpg", test::make_jpeg(image, progressive)},
      {"c.gif", test::make_gif(12, 10, {{image, 0, 0, true}, {image}})},
      {"d.webp", test::make_webp(image)},
      {"e.webp", test::make_animated_webp({image, test::quadrants(12, 10)})},
      {"f.tif", test::make_tiff(image, {.color = test::TiffColor::Rgba8, .compression = 5})},
      {"g.tif", test::make_tiff(image, {.color = test::TiffColor::Palette8, .tiled = true})},
      {"h.bmp", test::make_bmp(image, true)},
  };
  TempDir dir;
  // A fixed seed damages the same bytes on every run, so each failing round can be reproduced.
  std::uint32_t seed = 12345;
  auto next = [&] {
    // Linear congruential step, wrapping modulo 2^32 through uint32_t. The shift drops the low 8
    // bits, which repeat with short periods in such generators.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (const auto& [name, original] : files) {
    const std::string path = dir.file(name);
    for (int round = 0; round < 120; ++round) {
      std::vector<std::uint8_t> bytes = original;
      // Every third round cuts the file to a random length from 0 to size - 1. The other rounds
      // overwrite one to four bytes: round 1 hits two, round 2 three, round 4 one, round 7 four.
      if (round % 3 == 0) {
        bytes.resize(next() % bytes.size());
      } else {
        for (int hits = 1 + round % 4; hits > 0; --hits) {
          // Each hit draws twice, once for the position and once for the new byte.
          bytes[next() % bytes.size()] = static_cast<std::uint8_t>(next());
        }
      }
      write_file(path, bytes);
      auto decoder = open_raster(path);
      if (!decoder) {
        EXPECT_FALSE(decoder.error().empty()) << name;
        continue;
      }
      (void)decoder.value()->orientation();
      // orientation() has already run its metadata parsing on the damaged bytes; its result is
      // ignored.
      auto frame = decoder.value()->decode();
      if (frame) {
        // Any successful decode must still return exactly width x height x bytes_per_pixel bytes.
        EXPECT_EQ(frame->data.size(),
                  std::size_t{frame->width} * frame->height * bytes_per_pixel(frame->type));
      } else {
        EXPECT_FALSE(frame.error().empty()) << name;
      }
      // GIF files also go through count_gif_frames, so that function meets the same damage.
      if (std::string_view(name).ends_with(".gif")) (void)count_gif_frames(path);
    }
  }
}

TEST(RasterDecoders, ThreadsKeepTheirOwnErrors) {
  // Eight damaged files of different kinds, each decoded over and over on its own thread;
  // every attempt must give the text that file gives alone.
  const RgbaBuffer image = test::test_pattern(40, 30);
  // The same damaged-strip TIFF as in the corrupt-input test, built from a 40 x 30 source.
  auto tiff_bad_strip = test::make_tiff(image, {.compression = 8});
  for (std::size_t i = 40; i < 80; ++i) tiff_bad_strip[i] ^= 0xA5;
  auto png_crc = test::make_png(image, {});
  png_crc[png_crc.size() / 2] ^= 0x55;
  // The eight files are a cut JPEG, a zero-width JPEG, a PNG with a bad CRC, a cut GIF, a cut
  // WebP, a damaged TIFF, a nearly empty TIFF and a cut BMP.
  const std::vector<std::pair<const char*, std::vector<std::uint8_t>>> files = {
      {"a.jpg", cut(test::make_jpeg(image, {}), 0.5)},
      {"b.jpg", jpeg_claiming(0, 16)},
      {"c.png", png_crc},
      {"d.gif", cut(test::make_gif(40, 30, {{test::quadrants(40, 30)}}), 0.5)},
      {"e.webp", cut(test::make_webp(image, lossy_webp()), 0.5)},
      {"f.tif", tiff_bad_strip},
      {"g.tif", cut(test::make_tiff(image, {.color = test::TiffColor::Grey8}), 0.01)},
      {"h.bmp", cut(test::make_bmp(image), 0.5)},
  };
  TempDir dir;
  std::vector<std::string> expected;
  // The expected texts are collected on this thread first, giving each worker a reference.
  for (const auto& [name, bytes] : files) {
    write_file(dir.file(name), bytes);
    auto frame = decode_raster(dir.file(name));
    ASSERT_FALSE(frame) << name;
    expected.push_back(frame.error());
  }
  // All eight texts must differ pairwise, so a text leaking from another thread's decode cannot
  // match by accident.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    for (std::size_t j = i + 1; j < expected.size(); ++j) {
      EXPECT_NE(expected[i], expected[j]) << files[i].first << " and " << files[j].first;
    }
  }

  // One slot per thread, written only by that thread and read only after join, so the threads
  // write no shared data.
  std::vector<std::string> mismatches(files.size());
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < files.size(); ++t) {
    // t is captured by value, giving each thread its own index. Everything else is referenced from
    // this test's frame, which outlives the threads because of the join below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        auto frame = decode_raster(dir.file(files[t].first));
        const std::string text = frame ? "decoded" : frame.error();
        // An unexpected success is recorded as "decoded"; the first mismatch ends that thread's
        // loop.
        if (text != expected[t]) {
          mismatches[t] = text;
          return;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // An empty slot means all 40 rounds of that thread matched.
  for (std::size_t t = 0; t < files.size(); ++t) {
    EXPECT_EQ(mismatches[t], "") << files[t].first << " expected " << expected[t];
  }
}

}  // namespace
}  // namespace kel
