#include "codec/heif.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/decode.hpp"
#include "codec/format.hpp"
#include "codec/heif_fixture.hpp"
#include "codec/messages.hpp"
#include "codec/probe.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fx = test::heif_fixture;

const std::string kUnrecognized(msg::kUnrecognized);

// Four flat quadrants, far enough apart to survive lossy coding and chroma subsampling.
fx::Rgba quadrant_colour(int x, int y, int width, int height) {
  const bool right = x >= width / 2;
  const bool bottom = y >= height / 2;
  if (!right && !bottom) return {220, 30, 30, 255};
  if (right && !bottom) return {30, 200, 30, 255};
  if (!right && bottom) return {30, 30, 220, 255};
  return {230, 230, 40, 255};
}

void expect_near_pixel(const RgbaBuffer& image, std::uint32_t x, std::uint32_t y, fx::Rgba want,
                       int tolerance) {
  const std::uint8_t* px = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
  EXPECT_NEAR(px[0], want.r, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(px[1], want.g, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(px[2], want.b, tolerance) << "at " << x << "," << y;
  EXPECT_NEAR(px[3], want.a, tolerance) << "at " << x << "," << y;
}

// `path` is refused with `message` when it is listed and again when it is decoded, within `limit`.
void expect_refused(const std::string& path, const std::string& name, std::string_view message,
                    std::chrono::milliseconds limit) {
  test::finish_within(limit, name, [&] {
    auto listed = probe_image(path);
    if (listed.ok()) {
      ADD_FAILURE() << name << " was listed at " << listed->width << "x" << listed->height;
    } else {
      EXPECT_EQ(listed.error(), message) << name;
    }
    auto decoded = decode_image(path);
    ASSERT_FALSE(decoded.ok()) << name << " decoded at " << decoded->image.width << "x"
                               << decoded->image.height;
    EXPECT_EQ(decoded.error(), message) << name;
  });
}

class HeifDecodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fx::have_encoder(heif_compression_HEVC)) << "libheif has no HEVC encoder";
  }

  std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = dir_.file(name);
    test::write_file(path, bytes);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(HeifDecodeTest, OpaqueImageDecodesToPackedRgbaWithOpaqueAlpha) {
  fx::Spec spec;
  spec.pixel = [](int x, int y) { return quadrant_colour(x, y, 64, 48); };
  const std::string path = write("photo.heic", fx::make(spec));

  auto decoded = decode_heif(path, false);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 48u);
  EXPECT_FALSE(decoded->has_alpha);
  ASSERT_TRUE(decoded->pixels.has_value());
  const RgbaBuffer& image = *decoded->pixels;
  ASSERT_EQ(image.width, 64u);
  ASSERT_EQ(image.height, 48u);
  ASSERT_EQ(image.pixels.size(), 64u * 48u * 4u);
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) ASSERT_EQ(image.pixels[i], 255);
  expect_near_pixel(image, 8, 8, quadrant_colour(8, 8, 64, 48), 12);
  expect_near_pixel(image, 56, 8, quadrant_colour(56, 8, 64, 48), 12);
  expect_near_pixel(image, 8, 40, quadrant_colour(8, 40, 64, 48), 12);
  expect_near_pixel(image, 56, 40, quadrant_colour(56, 40, 64, 48), 12);
}

TEST_F(HeifDecodeTest, AlphaPlaneComesThrough) {
  fx::Spec spec;
  spec.alpha = true;
  // Left half opaque, right half a quarter opaque.
  spec.pixel = [](int x, int) {
    return fx::Rgba{40, 90, 200, static_cast<std::uint8_t>(x < 32 ? 255 : 64)};
  };
  const std::string path = write("alpha.heic", fx::make(spec));

  auto decoded = decode_heif(path, false);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_TRUE(decoded->has_alpha);
  ASSERT_TRUE(decoded->pixels.has_value());
  expect_near_pixel(*decoded->pixels, 8, 20, {40, 90, 200, 255}, 12);
  const std::uint8_t* right = decoded->pixels->pixels.data() + (20 * 64 + 56) * 4;
  EXPECT_NEAR(right[3], 64, 8);
}

TEST_F(HeifDecodeTest, ContainerRotationTurnsSizeAndPixels) {
  fx::Spec spec;
  spec.orientation = heif_orientation_rotate_90_cw;
  spec.pixel = [](int x, int y) { return quadrant_colour(x, y, 64, 48); };
  const std::string path = write("turned.heic", fx::make(spec));

  auto info = decode_heif(path, true);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->width, 48u);
  EXPECT_EQ(info->height, 64u);

  auto decoded = decode_heif(path, false);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_TRUE(decoded->pixels.has_value());
  const RgbaBuffer& image = *decoded->pixels;
  ASSERT_EQ(image.width, 48u);
  ASSERT_EQ(image.height, 64u);
  // A quarter turn clockwise: the stored top-left lands top-right, the bottom-left top-left.
  expect_near_pixel(image, 40, 8, quadrant_colour(8, 8, 64, 48), 12);
  expect_near_pixel(image, 8, 8, quadrant_colour(8, 40, 64, 48), 12);
  expect_near_pixel(image, 40, 56, quadrant_colour(56, 8, 64, 48), 12);
  expect_near_pixel(image, 8, 56, quadrant_colour(56, 40, 64, 48), 12);
}

TEST_F(HeifDecodeTest, InfoOnlyReadsSizeAndAlphaWithoutPixels) {
  fx::Spec spec;
  spec.width = 40;
  spec.height = 24;
  spec.alpha = true;
  const std::string path = write("info.heif", fx::make(spec));

  auto info = decode_heif(path, true);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_FALSE(info->pixels.has_value());
  EXPECT_EQ(info->width, 40u);
  EXPECT_EQ(info->height, 24u);
  EXPECT_TRUE(info->has_alpha);
}

TEST_F(HeifDecodeTest, Av1ImageReadsItsHeaderButDoesNotDecode) {
  ASSERT_TRUE(fx::have_encoder(heif_compression_AV1)) << "libheif has no AV1 encoder";
  fx::Spec spec;
  spec.width = 32;
  spec.height = 16;
  const std::string path = write("av1.heic", fx::av1_in_mif1(spec));
  auto sniffed = sniff_format(path);
  ASSERT_TRUE(sniffed.ok());
  ASSERT_EQ(*sniffed, SourceFormat::Heif);

  auto info = decode_heif(path, true);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->width, 32u);
  EXPECT_EQ(info->height, 16u);

  auto decoded = decode_heif(path, false);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), kUnrecognized);

  // Refusing AV1 in one call leaves HEVC decoding in the next untouched.
  const std::string hevc = write("hevc.heic", fx::make(fx::Spec{}));
  EXPECT_TRUE(decode_heif(hevc, false).ok());

  // The refusal belongs to our own contexts only: libheif itself still decodes AV1.
  ASSERT_TRUE(heif_have_decoder_for_format(heif_compression_AV1)) << "libheif has no AV1 decoder";
  const std::vector<std::uint8_t> bytes = test::read_file(path);
  HeifHandles plain;
  plain.context = heif_context_alloc();
  ASSERT_EQ(heif_context_read_from_memory(plain.context, bytes.data(), bytes.size(), nullptr).code,
            heif_error_Ok);
  ASSERT_EQ(heif_context_get_primary_image_handle(plain.context, &plain.handle).code,
            heif_error_Ok);
  EXPECT_EQ(heif_decode_image(plain.handle, &plain.image, heif_colorspace_RGB,
                              heif_chroma_interleaved_RGBA, nullptr)
                .code,
            heif_error_Ok);
}

TEST_F(HeifDecodeTest, SizeLimitsApplyBeforeDecoding) {
  struct Case {
    std::uint32_t width, height;
    std::string message;
  };
  const std::vector<Case> cases = {
      {20000, 15000, std::string(msg::kTooLarge)},
      {16384, 16384, std::string(msg::kTooLarge)},
      {0, 48, std::string(msg::kCorruptImage)},
  };
  const std::vector<std::uint8_t> original = fx::make(fx::Spec{});
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = original;
    ASSERT_GT(fx::replace_ispe(bytes, 64, 48, c.width, c.height), 0);
    const std::string path = write("big.heic", bytes);
    for (bool info_only : {true, false}) {
      auto result = decode_heif(path, info_only);
      ASSERT_FALSE(result.ok()) << c.width << "x" << c.height << " info_only=" << info_only;
      EXPECT_EQ(result.error(), c.message);
    }
  }
}

// libheif builds a grid or an overlay at the size of its own record, whatever the header says:
// the record is read and held to the header before anything is decoded, also for the alpha
// plane, and derived images built from derived images are refused.
TEST_F(HeifDecodeTest, DerivedImagesAreHeldToTheHeaderBeforeDecoding) {
  fx::Spec small;
  small.width = 32;
  small.height = 24;
  const std::vector<std::uint8_t> libheif_grid = fx::make(small);
  auto with_ispe = [&](std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> bytes = libheif_grid;
    EXPECT_GT(fx::replace_ispe(bytes, 32, 24, width, height), 0);
    return bytes;
  };
  const fx::CodedTile tile = fx::coded_tile({200, 60, 40, 255});
  auto grid = [&](std::uint32_t width, std::uint32_t height, std::uint32_t ispe_width,
                  std::uint32_t ispe_height, bool wide = false) {
    return fx::assemble(
        {fx::coded_item(1), fx::coded_item(2),
         fx::derived_item(3, "grid", {1, 2}, fx::grid_data(1, 2, width, height, wide), ispe_width,
                          ispe_height)},
        3, {}, tile);
  };
  auto overlay = [&](std::uint32_t width, std::uint32_t height, std::uint32_t ispe_width,
                     std::uint32_t ispe_height,
                     std::pair<std::int32_t, std::int32_t> at = {16, 8}) {
    return fx::assemble(
        {fx::coded_item(1), fx::derived_item(2, "iovl", {1}, fx::overlay_data(width, height, {at}),
                                             ispe_width, ispe_height)},
        2, {}, tile);
  };
  auto with_alpha_grid = [&](std::uint32_t width, std::uint32_t height) {
    fx::Item alpha = fx::derived_item(4, "grid", {3}, fx::grid_data(1, 1, width, height));
    alpha.alpha_of = 2;
    return fx::assemble(
        {fx::coded_item(1), fx::derived_item(2, "grid", {1}, fx::grid_data(1, 1, 64, 64)),
         fx::coded_item(3), alpha},
        2, {}, tile);
  };
  const std::vector<std::uint8_t> nested = fx::assemble(
      {fx::coded_item(1), fx::derived_item(2, "grid", {1}, fx::grid_data(1, 1, 64, 64)),
       fx::derived_item(3, "grid", {2}, fx::grid_data(1, 1, 64, 64))},
      3, {}, tile);
  fx::Item not_an_image = fx::coded_item(1);
  not_an_image.type = "hvc0";
  const std::vector<std::uint8_t> identity_of_no_image =
      fx::assemble({not_an_image, fx::derived_item(2, "iden", {1}, {})}, 2, {}, tile);
  fx::Item jpeg_item = fx::coded_item(1);
  jpeg_item.type = "jpeg";  // not a picture to this libheif
  const std::vector<std::uint8_t> identity_of_jpeg =
      fx::assemble({jpeg_item, fx::derived_item(2, "iden", {1}, {})}, 2, {}, tile);
  const std::vector<std::uint8_t> unlocated =
      fx::assemble({fx::coded_item(1), fx::derived_item(2, "grid", {1}, {})}, 2, {}, tile);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"a grid of two tiles as declared", grid(128, 64, 128, 64), true},
      {"a grid with 32-bit sizes as declared", grid(128, 64, 128, 64, true), true},
      {"an overlay as declared", overlay(96, 80, 96, 80), true},
      {"an alpha grid as large as the image", with_alpha_grid(64, 64), true},
      {"the 32000 x 8000 header of a 32000 x 32000 grid",
       fx::with_grid_size(with_ispe(32000, 8000), 32000, 32000), false},
      {"the 64 x 64 header of a 16383 x 16383 grid",
       fx::with_grid_size(with_ispe(64, 64), 16383, 16383), false},
      {"a grid smaller than its header", grid(128, 64, 128, 128), false},
      {"a grid with 32-bit sizes beyond its header", grid(100000, 100000, 128, 64, true), false},
      {"an overlay larger than its header", overlay(16000, 16000, 96, 80), false},
      {"an overlay input over the right and bottom edges", overlay(96, 80, 96, 80, {60, 70}), true},
      {"an overlay input over the left edge", overlay(96, 80, 96, 80, {-33, 16}), false},
      {"an overlay input over the top edge", overlay(96, 80, 96, 80, {16, -20}), false},
      {"an alpha grid larger than the image", with_alpha_grid(16000, 16000), false},
      {"a grid built from a grid", nested, false},
      {"an identity derivation of an item that is no picture", identity_of_no_image, false},
      {"an identity derivation of a JPEG item", identity_of_jpeg, false},
      {"a grid whose record is nowhere", unlocated, false},
  };
  for (const Case& c : cases) {
    const std::string path = write("derived.heic", c.bytes);
    for (bool info_only : {true, false}) {
      test::finish_within(std::chrono::seconds(5), c.name, [&] {
        auto result = decode_heif(path, info_only);
        if (c.decodes) {
          ASSERT_TRUE(result.ok())
              << c.name << " info_only=" << info_only << ": " << result.error();
        } else {
          ASSERT_FALSE(result.ok()) << c.name << " info_only=" << info_only;
          EXPECT_EQ(result.error(), kUnrecognized) << c.name;
        }
      });
    }
  }

  // What the assembled files hold comes through: the tiles side by side, the overlay's input
  // on its canvas.
  auto two_tiles = decode_heif(write("grid.heic", grid(128, 64, 128, 64)), false);
  ASSERT_TRUE(two_tiles.ok()) << two_tiles.error();
  expect_near_pixel(*two_tiles->pixels, 100, 40, {200, 60, 40, 255}, 16);
  auto placed = decode_heif(write("overlay.heic", overlay(96, 80, 96, 80)), false);
  ASSERT_TRUE(placed.ok()) << placed.error();
  expect_near_pixel(*placed->pixels, 40, 40, {200, 60, 40, 255}, 16);
  expect_near_pixel(*placed->pixels, 4, 4, {128, 128, 128, 255}, 2);
}

// libheif decodes every input of a grid or an overlay on its own, a second reference to one tile
// as much as a new tile: a few kilobytes of references ask for thousands of decodes. Past 1,024
// inputs to the images built (the primary's and its alpha plane's together) the file is refused
// with the size message when it is listed, and again when it is decoded, before any decode.
TEST_F(HeifDecodeTest, InputsOfDerivedImagesAreCountedBeforeDecoding) {
  const fx::CodedTile tile = fx::coded_tile({200, 60, 40, 255});

  const std::string grid_30 = write("grid-30.heic", fx::grid_of_one_tile(30, 30, tile));
  auto listed = probe_image(grid_30);
  ASSERT_TRUE(listed.ok()) << listed.error();
  EXPECT_EQ(listed->width, 1920u);
  EXPECT_EQ(listed->height, 1920u);
  auto decoded = decode_image(grid_30);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->image.width, 1920u);
  ASSERT_EQ(decoded->image.height, 1920u);
  for (const std::uint32_t at : {0u, 63u, 64u, 1000u, 1919u}) {
    expect_near_pixel(decoded->image, at, 1919 - at, {200, 60, 40, 255}, 16);
  }

  // As many tiles as the largest picture holds in a phone's 512 x 512 tiles.
  auto at_the_cap = probe_image(write("grid-32.heic", fx::grid_of_one_tile(32, 32, tile)));
  ASSERT_TRUE(at_the_cap.ok()) << at_the_cap.error();
  EXPECT_EQ(at_the_cap->width, 2048u);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> refused = {
      {"50 x 50 references to one tile", fx::grid_of_one_tile(50, 50, tile)},
      {"255 x 255 references to one tile", fx::grid_of_one_tile(255, 255, tile)},
      {"25 x 41 references, one past the cap", fx::grid_of_one_tile(25, 41, tile)},
      {"a grid and its alpha grid past the cap together",
       fx::grid_of_one_tile(24, 24, tile, /*alpha=*/true)},
      {"an overlay of 1,025 references to one tile", fx::overlay_of_one_tile(1025, tile)},
  };
  const std::string kTooLarge(msg::kTooLarge);
  for (const Case& c : refused) {
    const std::string path = write("refused.heic", c.bytes);
    auto probe = probe_image(path);
    if (probe.ok()) {
      // Decoding what the listing let through would make every one of those decodes.
      ADD_FAILURE() << c.name << " was listed at " << probe->width << "x" << probe->height;
      continue;
    }
    EXPECT_EQ(probe.error(), kTooLarge) << c.name;
    auto result = decode_image(path);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_EQ(result.error(), kTooLarge) << c.name;
  }
}

// libheif builds the stored picture whole before it crops it to the size its header reports: the
// pixel limit holds for the stored picture too, and the header tells how many pixels a decode
// holds at its largest.
TEST_F(HeifDecodeTest, ACroppedPictureIsHeldToWhatIsBuiltBeforeTheCrop) {
  const fx::CodedTile tile = fx::coded_tile({200, 60, 40, 255});
  auto cropped_grid = [&](int rows, int columns, std::uint32_t width, std::uint32_t height) {
    fx::Item grid = fx::derived_item(
        2, "grid", std::vector<std::uint32_t>(static_cast<std::size_t>(rows) * columns, 1),
        fx::grid_data(rows, columns, width, height), width, height);
    grid.crop = {2, 2};
    return fx::assemble({fx::coded_item(1), grid}, 2, {}, tile);
  };

  const std::string beyond = write("beyond.heic", cropped_grid(1, 1, 20000, 15000));
  for (bool info_only : {true, false}) {
    auto result = decode_heif(beyond, info_only);
    ASSERT_FALSE(result.ok()) << "info_only=" << info_only;
    EXPECT_EQ(result.error(), msg::kTooLarge);
  }

  const std::string within = write("within.heic", cropped_grid(16, 16, 1024, 1024));
  auto info = decode_heif(within, true);
  ASSERT_TRUE(info.ok()) << info.error();
  EXPECT_EQ(info->width, 2u);
  EXPECT_EQ(info->height, 2u);
  EXPECT_EQ(info->built_pixels, 1024u * 1024u);
  auto decoded = decode_heif(within, false);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded->pixels->width, 2u);
  expect_near_pixel(*decoded->pixels, 1, 1, {200, 60, 40, 255}, 16);
}

// libheif keeps the last of two 'meta' boxes, the first entry of an item named twice (and reads
// entries past the count), the first location of an item located twice, the first derivation box
// of an item, the first property entry of an item and the last of its sizes, and reads references
// one after the other whatever their boxes declare. Behind
// each of the larger tables below, libheif builds a grid of 255 x 255 references to one tile, or a
// 16320 x 16320 picture under a 64 x 64 header, which the other reading does not see: such a table
// is refused as damaged when it is listed and again when it is decoded, before anything is decoded.
TEST_F(HeifDecodeTest, ItemTablesThatReadTwoWaysAreRefusedAsDamaged) {
  const fx::CodedTile tile = fx::coded_tile({200, 60, 40, 255});
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  // The grid under a 64 x 64 header, all the memory gate would have reserved for it.
  const auto under_small_header = [&](const fx::Quirks& quirks) {
    return fx::assemble(
        {fx::coded_item(1), fx::derived_item(2, "grid", std::vector<std::uint32_t>(255 * 255, 1),
                                             fx::grid_data(255, 255, 16320, 16320))},
        2, {}, tile, quirks);
  };
  std::vector<Case> cases;
  for (const auto& [what, quirks] : fx::tables_read_two_ways(255, 255)) {
    cases.push_back({what, fx::grid_of_one_tile(255, 255, tile, false, quirks)});
    cases.push_back({what + " under a 64 x 64 header", under_small_header(quirks)});
  }
  fx::Quirks located_twice;
  located_twice.earlier_record = fx::grid_data(1, 1, 16320, 16320);
  cases.push_back({"a 16320 x 16320 record located ahead of a 64 x 64 grid's own",
                   fx::assemble({fx::coded_item(1),
                                 fx::derived_item(2, "grid", {1}, fx::grid_data(1, 1, 64, 64))},
                                2, {}, tile, located_twice)});
  cases.push_back({"a second meta box, of that grid, behind one of a 64 x 64 picture",
                   fx::with_meta_of(fx::grid_of_one_tile(1, 1, tile), under_small_header({}))});
  fx::Quirks last_uncounted;
  last_uncounted.uncounted = 1;
  cases.push_back({"a tile of its own past the entry count",
                   fx::assemble({fx::coded_item(1),
                                 fx::derived_item(2, "grid", {1}, fx::grid_data(1, 1, 64, 64)),
                                 fx::coded_item(3)},
                                2, {}, tile, last_uncounted)});
  for (const Case& c : cases) {
    expect_refused(write("two-ways.heic", c.bytes), c.name, msg::kDamaged, std::chrono::seconds(5));
  }
}

// libde265 builds a coded picture at the size of its sequence parameter sets, whatever its item
// records, and libheif does not compare the two: a 4096 x 4096 picture under a 64 x 64 header
// was listed, held to the pixel limit and reserved at 64 x 64, then decoded whole, once for every
// reference of a grid to it. Wherever its parameter sets ride (the item's configuration, or its
// data behind the configuration of a 64 x 64 picture), such a picture is refused as damaged when
// it is listed and again when it is decoded, before anything is decoded.
TEST_F(HeifDecodeTest, PicturesCodedLargerThanTheirItemsAreRefusedAsDamaged) {
  fx::Spec large;
  large.width = 4096;
  large.height = 4096;
  large.pixel = [](int, int) { return fx::Rgba{200, 60, 40, 255}; };
  const fx::CodedTile picture = fx::coded_picture(large);
  const fx::CodedTile in_band = fx::parameter_sets_in_band(picture, fx::coded_tile());
  const auto single = [](const fx::CodedTile& tile) {
    return fx::assemble({fx::coded_item(1)}, 1, {}, tile);
  };
  const auto grid = [](const fx::CodedTile& tile) {
    return fx::assemble(
        {fx::coded_item(1),
         fx::derived_item(2, "grid", {1, 1, 1, 1}, fx::grid_data(2, 2, 128, 128), 128, 128)},
        2, {}, tile);
  };
  const auto identity = [](const fx::CodedTile& tile) {
    return fx::assemble({fx::coded_item(1), fx::derived_item(2, "iden", {1}, {})}, 2, {}, tile);
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> cases = {
      {"a 4096 x 4096 picture under a 64 x 64 header", single(picture)},
      {"its parameter sets in its data only", single(in_band)},
      {"a grid of 2 x 2 references to it under 64 x 64 tile headers", grid(picture)},
      {"that grid with the parameter sets in the tile's data only", grid(in_band)},
      {"an identity derivation of it", identity(picture)},
  };
  for (const Case& c : cases) {
    expect_refused(write("coded-larger.heic", c.bytes), c.name, msg::kDamaged,
                   std::chrono::seconds(1));
  }
}

// Encoders code whole blocks and crop what lies past the picture (1001 x 751 is coded as
// 1008 x 752, a picture under 64 x 64 as 64 x 64), libheif's writer records a turned picture's
// size turned, and a 4:4:4 parameter set carries one field more: such pictures, alone or as the
// tiles of a grid, list and decode as before, and the header counts the pixels of the picture
// coded, which the decode holds before it crops it.
TEST_F(HeifDecodeTest, PicturesCodedInWholeBlocksDecodeAsBefore) {
  const fx::Rgba colour = {40, 170, 90, 255};
  const auto spec = [&](int width, int height) {
    fx::Spec made;
    made.width = width;
    made.height = height;
    made.pixel = [colour](int, int) { return colour; };
    return made;
  };
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width, height;
  };
  std::vector<Case> cases;
  cases.push_back({"1001 x 751", fx::make(spec(1001, 751)), 1001, 751});
  cases.push_back({"65 x 65", fx::make(spec(65, 65)), 65, 65});
  cases.push_back({"1 x 1", fx::make(spec(1, 1)), 1, 1});
  fx::Spec with_alpha = spec(33, 17);
  with_alpha.alpha = true;
  cases.push_back({"33 x 17 with an alpha plane", fx::make(with_alpha), 33, 17});
  fx::Spec full_chroma = spec(64, 48);
  full_chroma.parameters = {{"chroma", "444"}};
  cases.push_back({"4:4:4", fx::make(full_chroma), 64, 48});
  fx::Spec turned = spec(64, 48);
  turned.orientation = heif_orientation_rotate_90_cw;
  cases.push_back({"turned a quarter", fx::make(turned), 48, 64});
  fx::Item odd_tile = fx::coded_item(1);
  odd_tile.ispe_width = 1001;
  odd_tile.ispe_height = 751;
  cases.push_back(
      {"a grid of two 1001 x 751 tiles",
       fx::assemble({odd_tile, fx::derived_item(2, "grid", {1, 1}, fx::grid_data(1, 2, 2002, 751),
                                                2002, 751)},
                    2, {}, fx::coded_picture(spec(1001, 751))),
       2002, 751});

  for (const Case& c : cases) {
    const std::string path = write("whole-blocks.heic", c.bytes);
    auto listed = probe_image(path);
    ASSERT_TRUE(listed.ok()) << c.name << ": " << listed.error();
    EXPECT_EQ(listed->width, c.width) << c.name;
    EXPECT_EQ(listed->height, c.height) << c.name;
    auto info = decode_heif(path, true);
    ASSERT_TRUE(info.ok()) << c.name << ": " << info.error();
    EXPECT_GE(info->built_pixels, std::uint64_t{c.width} * c.height) << c.name;
    auto decoded = decode_image(path);
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    ASSERT_EQ(decoded->image.width, c.width) << c.name;
    ASSERT_EQ(decoded->image.height, c.height) << c.name;
    expect_near_pixel(decoded->image, c.width - 1, c.height - 1, colour, 16);
  }
  auto odd = decode_heif(write("odd.heic", cases.front().bytes), true);
  ASSERT_TRUE(odd.ok()) << odd.error();
  EXPECT_EQ(odd->built_pixels, 1008u * 752u);
}

// A parameter set that cannot be read (cut short, its codes running out, more sub-layers than the
// format allows) is refused as damaged when the file is listed and when it is decoded, in the
// item's configuration and in its data alike.
TEST_F(HeifDecodeTest, UnreadableParameterSetsAreRefusedAsDamaged) {
  const fx::CodedTile tile = fx::coded_tile();
  const std::vector<fx::Bytes> units = fx::configured_units(tile.hvcc);
  const auto sps = std::ranges::find_if(units, fx::is_parameter_set);
  ASSERT_NE(sps, units.end());
  struct Change {
    std::string name;
    std::function<void(fx::Bytes&)> change;
  };
  const auto cut = [](std::size_t size) { return [size](fx::Bytes& unit) { unit.resize(size); }; };
  const std::vector<Change> changes = {
      {"cut after its header", cut(2)},
      {"cut inside its profile", cut(10)},
      {"cut inside its size", cut(20)},
      {"nothing but zeros after its header",
       [](fx::Bytes& unit) { std::fill(unit.begin() + 2, unit.end(), 0); }},
      {"eight temporal sub-layers", [](fx::Bytes& unit) { unit[2] |= 0x0E; }},
  };
  for (const Change& c : changes) {
    std::vector<fx::Bytes> changed = units;
    c.change(changed[static_cast<std::size_t>(sps - units.begin())]);
    const fx::CodedTile configured = {fx::hvcc_with_units(tile.hvcc, changed), tile.data};
    const fx::CodedTile in_data = fx::parameter_sets_in_band({configured.hvcc, tile.data}, tile);
    for (const auto& [where, coded] :
         {std::pair{"configured", configured}, {"in its data", in_data}}) {
      expect_refused(write("unreadable.heic", fx::assemble({fx::coded_item(1)}, 1, {}, coded)),
                     c.name + ", " + where, msg::kDamaged, std::chrono::seconds(5));
    }
  }
}

// A file listed with its size is a HEIF file: when decoding it fails, the message says why rather
// than calling the format unknown.
TEST_F(HeifDecodeTest, DecodingFailuresOfAListedFileSayWhy) {
  const fx::CodedTile tile = fx::coded_tile();
  std::vector<std::uint8_t> damaged = fx::make(fx::Spec{});
  const std::size_t mdat = fx::find_box(damaged, "mdat");
  ASSERT_NE(mdat, std::string_view::npos);
  std::fill(damaged.begin() + static_cast<std::ptrdiff_t>(mdat + 8), damaged.end(), 0xFF);

  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string message;
  };
  const std::vector<Case> cases = {
      // libheif refuses to compose this many inputs, although they are few enough to list.
      {"an overlay of 64 references", fx::overlay_of_one_tile(64, tile),
       std::string(msg::kTooLarge)},
      {"coded data overwritten behind an intact container", damaged, std::string(msg::kDamaged)},
  };
  for (const Case& c : cases) {
    const std::string path = write("listed.heic", c.bytes);
    auto listed = probe_image(path);
    ASSERT_TRUE(listed.ok()) << c.name << ": " << listed.error();
    auto decoded = decode_image(path);
    ASSERT_FALSE(decoded.ok()) << c.name;
    EXPECT_EQ(decoded.error(), c.message) << c.name;
  }
}

TEST_F(HeifDecodeTest, DamagedOrMissingFilesAreUnrecognised) {
  const std::vector<std::uint8_t> good = fx::make(fx::Spec{});
  const std::size_t mdat = fx::find_box(good, "mdat");
  ASSERT_NE(mdat, std::string_view::npos);

  const std::vector<std::uint8_t> ftyp_only = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c',
                                               0, 0, 0, 0,  'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Case> unreadable = {
      {"cut inside the container", {good.begin(), good.begin() + 60}},
      {"cut inside the coded data", {good.begin(), good.begin() + mdat + 12}},
      {"ftyp without a primary image", ftyp_only},
      {"empty", {}},
      {"not a HEIF at all", {'h', 'e', 'l', 'l', 'o'}},
  };
  for (const Case& c : unreadable) {
    const std::string path = write("bad.heic", c.bytes);
    for (bool info_only : {true, false}) {
      auto result = decode_heif(path, info_only);
      ASSERT_FALSE(result.ok()) << c.name;
      EXPECT_EQ(result.error(), kUnrecognized) << c.name;
    }
  }

  auto missing = decode_heif(dir_.file("missing.heic"), true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), kUnrecognized);
}

TEST(HeifCopyRows, PacksRowsAndRejectsShortStrides) {
  const std::uint32_t width = 3;
  const std::uint32_t height = 2;
  const std::size_t row = width * 4;

  // Rows 16 bytes apart: 12 bytes of pixels, 4 of padding that must not show up.
  std::vector<std::uint8_t> padded(16 * height, 0xEE);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i)
      padded[y * 16 + i] = static_cast<std::uint8_t>(y * 100 + i);
  }
  auto packed = copy_heif_rows(padded.data(), 16, width, height);
  ASSERT_TRUE(packed.ok()) << packed.error();
  EXPECT_EQ(packed->width, width);
  EXPECT_EQ(packed->height, height);
  ASSERT_EQ(packed->pixels.size(), row * height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::size_t i = 0; i < row; ++i) {
      EXPECT_EQ(packed->pixels[y * row + i], static_cast<std::uint8_t>(y * 100 + i));
    }
  }

  // A stride exactly one row long is already packed.
  auto exact = copy_heif_rows(packed->pixels.data(), static_cast<std::int32_t>(row), width, height);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(exact->pixels, packed->pixels);

  // A negative stride walks upwards from the given row.
  auto upwards = copy_heif_rows(padded.data() + 16, -16, width, height);
  ASSERT_TRUE(upwards.ok());
  EXPECT_EQ(upwards->pixels[0], 100);
  EXPECT_EQ(upwards->pixels[row], 0);

  for (std::int32_t stride : {11, -11, 0}) {
    auto short_rows = copy_heif_rows(padded.data(), stride, width, height);
    ASSERT_FALSE(short_rows.ok()) << stride;
    EXPECT_EQ(short_rows.error(), kUnrecognized);
  }
}

TEST(HeifHandlesTest, ReleaseClearsTheSlotsAndMayRunTwice) {
  heif_init(nullptr);
  HeifHandles holder;
  holder.context = heif_context_alloc();
  ASSERT_NE(holder.context, nullptr);
  release_heif_handles(holder);
  EXPECT_EQ(holder.context, nullptr);
  EXPECT_EQ(holder.handle, nullptr);
  EXPECT_EQ(holder.image, nullptr);
  release_heif_handles(holder);  // nothing held, nothing released; the destructor runs it again
}

}  // namespace
}  // namespace kel
