/*
 * Tests the PNG encoder's two paths and the pieces under them. The lossless path must write 8-bit
 * RGBA (colour type 6) that decodes byte for byte. The palette path (colour type 3) must size its
 * palette by quality, add tRNS only when some pixel is not opaque, and keep few-colour images
 * exact. Row filters, the per-row filter choice and IDAT splitting in png::write_file are checked
 * by walking chunk CRCs and decoding with libpng. Other tests compare file size against libpng's
 * own level-9 rewrite of the same stored rows, and check palette ordering, metadata carried by
 * copy_metadata, error texts, and that quantising starts no threads. Each libpng helper pairs
 * create and destroy calls around a setjmp that catches libpng errors.
 */
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "codec/container_fixtures.hpp"
#include "codec/deflate.hpp"
#include "codec/encode.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/encoders.hpp"
#include "codec/metadata.hpp"
#include "codec/png_filter.hpp"
#include "codec/png_techniques.hpp"
#include "codec/png_writer.hpp"
#include "codec/svg.hpp"

namespace kel {
namespace {

using test::png_chunks;
using test::read_png;

// Gives the first matching chunk's length, or 0 when the type is absent, so a missing PLTE
// compares as zero entries instead of failing the lookup.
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
  // Quality 10 is low, yet every byte, alpha included, must come back, so quality has no effect on
  // the lossless pixels.
  auto png = encode_png(image, 10, true);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto info = read_png(*png);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.color_type, 6);
  EXPECT_EQ(info.bit_depth, 8);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  EXPECT_EQ(info.rgba, std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end()));
}

class PalettePngSizeTest : public ::testing::TestWithParam<std::array<std::uint32_t, 2>> {};

TEST_P(PalettePngSizeTest, DecodesToTheRemappedColours) {
  const auto [width, height] = GetParam();
  const RgbaBuffer image = test::photo_like(width, height);
  auto png = encode_png(image, 60, false);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto info = read_png(*png);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.color_type, 3);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  // Palette remapping loses detail, so the palette path is held only to a mean RGB error of 8
  // levels at quality 60.
  EXPECT_LE(test::rgb_error(image.pixels, info.rgba).mean, 8.0);
}

// A single pixel; rows narrower than a pixel's filter distance and wider than 64 KiB; a column.
const auto kImageSizes =
    ::testing::Values(std::array<std::uint32_t, 2>{1, 1}, std::array<std::uint32_t, 2>{31, 7},
                      std::array<std::uint32_t, 2>{5, 130}, std::array<std::uint32_t, 2>{70000, 2},
                      std::array<std::uint32_t, 2>{1, 3000});
// Both suites share the sizes: 70000 x 2 makes 280000-byte RGBA rows, past 64 KiB, and 1 x 3000
// makes one-pixel rows.
INSTANTIATE_TEST_SUITE_P(Sizes, LosslessPngTest, kImageSizes);
INSTANTIATE_TEST_SUITE_P(Sizes, PalettePngSizeTest, kImageSizes);

// A zero width or zero height is refused in both modes with the damaged-image message instead of
// producing an empty file.
TEST(PngLimits, ImageWithoutPixelsGivesTheDamagedImageMessage) {
  for (const auto [width, height] : {std::array<std::uint32_t, 2>{0, 0}, {0, 5}, {5, 0}}) {
    for (const bool lossless : {true, false}) {
      const RgbaBuffer image{width, height, {}};
      auto png = encode_png(image, 80, lossless);
      ASSERT_FALSE(png.ok()) << width << "x" << height;
      EXPECT_EQ(png.error(), "图片已损坏或格式不完整");
    }
  }
}

struct PaletteCase {
  std::uint8_t quality;
  std::uint32_t colours;
};

class PaletteSizeTest : public ::testing::TestWithParam<PaletteCase> {};

TEST_P(PaletteSizeTest, ManyColourImageUsesTheWholePaletteOfItsQuality) {
  // Static, so the 24x24 image is built once and shared by every parameter case.
  static const RgbaBuffer image = test::many_colours(24, 24);
  auto png = encode_image(image, "png", GetParam().quality, false);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto chunks = png_chunks(*png);
  // PLTE stores 3 bytes per entry, so for example 32 colours must give a 96-byte chunk. The
  // many-colour image has enough colours to fill every palette size.
  EXPECT_EQ(chunk_length(chunks, "PLTE"), GetParam().colours * 3);
  // Quality 0 is raised to 1 first, the same clamp encode_image applies, so both sides ask for the
  // same size.
  EXPECT_EQ(palette_size_for_quality(std::max<std::uint8_t>(GetParam().quality, 1)),
            std::min<std::uint32_t>(GetParam().colours, 256));
}

// Each pair of cases brackets a step: 29 gives 32 and 30 gives 48, 87 gives 192 and 88 gives 224,
// 94 still gives 224 and 95 gives 256. 255 stays at 256.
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
  // Byte 3 is the first pixel's alpha, so one pixel of an otherwise opaque photo turns half
  // transparent.
  image.pixels[3] = 128;
  auto png = encode_png(image, 80, false);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto chunks = png_chunks(*png);
  ASSERT_TRUE(has_chunk(chunks, "tRNS"));
  // tRNS holds one alpha byte per palette entry and PLTE holds three colour bytes, so 96 tRNS
  // bytes go with 288 PLTE bytes.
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
  // Comparing a set of chunk types shows that no ancillary chunk other than tRNS is written,
  // whatever their order or count.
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
  // 120 pixels fill the 12x10 image. (i / 3) % 4 lays down runs of three pixels in each colour in
  // turn: red, green, half-clear blue, fully clear.
  for (std::size_t i = 0; i < 120; ++i) {
    std::copy_n(colours[(i / 3) % 4], 4, image.pixels.begin() + i * 4);
  }
  // Quality 30 allows 48 entries by the table above, more than the four colours need, so the remap
  // has to keep them exact.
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

// ---------------------------------------------------------------------------------------------
// The writer's pieces: row filters, the per-row choice, IDAT framing.

using Bytes = std::vector<std::uint8_t>;

// PNG stores chunk lengths and CRCs big-endian; this reads one such 32-bit field.
std::uint32_t be32_at(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 |
         std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

// Every chunk's CRC matches its type and data, and the file ends right after IEND.
bool crcs_match(const Bytes& file) {
  // Starts after the 8-byte signature.
  std::size_t at = 8;
  // A chunk takes at least 12 bytes: length, type and CRC, with 4 bytes each.
  while (file.size() - at >= 12) {
    const std::size_t length = be32_at(file, at);
    // Rejects a length field that would run past the end of the file.
    if (file.size() - at - 12 < length) return false;
    // The CRC covers the type and the data, length + 4 bytes from at + 4, but not the length
    // field.
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), file.data() + at + 4, static_cast<uInt>(length + 4));
    if (crc != be32_at(file, at + 8 + length)) return false;
    const bool end = std::memcmp(file.data() + at + 4, "IEND", 4) == 0;
    at += 12 + length;
    // Returns true only when IEND's CRC ends exactly at the file's last byte; anything trailing
    // fails.
    if (end) return at == file.size();
  }
  // Running out of bytes before an IEND chunk also counts as a failure.
  return false;
}

// The concatenated data of every IDAT chunk.
Bytes idat_stream(const Bytes& file) {
  Bytes stream;
  // Walks every chunk by its length field and keeps only IDAT data, without checking CRCs.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::size_t length = be32_at(file, at);
    if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) {
      stream.insert(stream.end(), file.begin() + at + 8, file.begin() + at + 8 + length);
    }
    at += 12 + length;
  }
  return stream;
}

// An image to filter, either RGBA or palette indices over a grey palette, and the RGBA a
// decoder must give back.
struct Sample {
  // Its palette field is left empty by palette_sample; the test fills it just before writing.
  png::Header header;
  std::vector<png::PaletteEntry> palette;
  Bytes samples;
  // Bytes per pixel: 4 for RGBA and 1 for palette indices. It sets both the row length and the
  // filters' reach to the left.
  unsigned pixel_bytes;
  // What a decoder must return as RGBA for the stored samples.
  Bytes expected_rgba;

  png::Scanlines scanlines() const {
    // Row length is width times pixel_bytes. The widening to size_t keeps large widths from
    // overflowing 32 bits.
    return {samples.data(), std::size_t{header.width} * pixel_bytes, header.height, pixel_bytes};
  }
};

Sample rgba_sample(std::uint32_t width, std::uint32_t height) {
  Sample s;
  const RgbaBuffer image = test::photo_like(width, height, true);
  s.header = {width, height, PNG_COLOR_TYPE_RGBA, {}, {}};
  s.samples.assign(image.pixels.begin(), image.pixels.end());
  s.pixel_bytes = 4;
  s.expected_rgba.assign(image.pixels.begin(), image.pixels.end());
  return s;
}

Sample palette_sample(std::uint32_t width, std::uint32_t height) {
  Sample s;
  for (int i = 0; i < 256; ++i) {
    const auto v = static_cast<std::uint8_t>(i);
    // Entry i is (i, i, 255 - i), so every index maps to a different colour and any index error
    // shows up in the decoded RGBA.
    s.palette.push_back({v, v, static_cast<std::uint8_t>(255 - v)});
  }
  const RgbaBuffer image = test::photo_like(width, height);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    // The photo's green byte serves as the index. The expected alpha is 255 because no tRNS is
    // written.
    const std::uint8_t index = image.pixels[i + 1];
    s.samples.push_back(index);
    s.expected_rgba.insert(s.expected_rgba.end(), {s.palette[index].red, s.palette[index].green,
                                                   s.palette[index].blue, 255});
  }
  s.header = {width, height, PNG_COLOR_TYPE_PALETTE, {}, {}};
  s.pixel_bytes = 1;
  return s;
}

Bytes filtered(const png::Scanlines& image, const std::vector<png::RowFilter>& filters) {
  // The buffer is sized by the scanlines' own filtered_size, so filter_rows writes into exactly
  // the room it needs.
  Bytes out(image.filtered_size());
  png::filter_rows(image, filters, out);
  return out;
}

struct FilterCase {
  const char* name;
  std::optional<png::RowFilter> filter;  // none: each row's own choice
};

// Gives gtest a readable parameter name instead of a byte dump.
void PrintTo(const FilterCase& c, std::ostream* os) {
  *os << c.name;
}

class RowFilterTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(RowFilterTest, WrittenFileHasIntactChunksAndTheSamePixels) {
  for (const bool palette : {false, true}) {
    // One pixel, rows shorter than the filters' reach to the left, and a usual block.
    for (const auto [width, height] :
         {std::array<std::uint32_t, 2>{1, 1}, {1, 9}, {3, 4}, {37, 23}}) {
      Sample sample = palette ? palette_sample(width, height) : rgba_sample(width, height);
      // Copied here because palette_sample leaves the header's palette empty.
      sample.header.palette = sample.palette;
      const png::Scanlines lines = sample.scanlines();
      // A fixed filter is repeated for every row; without one, trial_row_filters picks a filter
      // per row.
      const auto filters = GetParam().filter
                               ? std::vector<png::RowFilter>(height, *GetParam().filter)
                               : png::trial_row_filters(lines);
      // The filtered rows become a zlib stream, which write_file wraps in IHDR, PLTE, IDAT and
      // IEND chunks.
      const Bytes stream = Deflater(12).zlib_stream(filtered(lines, filters));
      auto file = png::write_file(sample.header, stream);
      ASSERT_TRUE(file.ok()) << file.error();
      SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                   (palette ? " palette" : " rgba"));
      // The CRC walk is checked separately because the decode below does not by itself prove every
      // CRC.
      EXPECT_TRUE(crcs_match(*file));
      const auto info = read_png(*file);
      ASSERT_TRUE(info.ok);
      EXPECT_EQ(info.rgba, sample.expected_rgba);
    }
  }
}

// The name lambda makes each case's name the test's suffix, for example
// Filters/RowFilterTest.WrittenFileHasIntactChunksAndTheSamePixels/Paeth.
INSTANTIATE_TEST_SUITE_P(Filters, RowFilterTest,
                         ::testing::Values(FilterCase{"None", png::RowFilter::None},
                                           FilterCase{"Sub", png::RowFilter::Sub},
                                           FilterCase{"Up", png::RowFilter::Up},
                                           FilterCase{"Average", png::RowFilter::Average},
                                           FilterCase{"Paeth", png::RowFilter::Paeth},
                                           FilterCase{"Trial", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngWriter, StoredStreamSplitAcrossChunksDecodes) {
  // Noise does not compress: a zlib stream of stored blocks, longer than one chunk may carry.
  RgbaBuffer image = test::many_colours(50, 40);
  // 50 pixels at 4 bytes each give a 200-byte row.
  const png::Scanlines lines{image.pixels.data(), 200, 40, 4};
  const Bytes rows = filtered(lines, std::vector<png::RowFilter>(40, png::RowFilter::None));
  Bytes stream(compressBound(static_cast<uLong>(rows.size())));
  uLongf length = static_cast<uLongf>(stream.size());
  // Level 0 makes compress2 emit stored blocks, so the stream is a little longer than the filtered
  // rows, which are about 8 KB.
  ASSERT_EQ(compress2(stream.data(), &length, rows.data(), static_cast<uLong>(rows.size()), 0),
            Z_OK);
  stream.resize(length);

  // The third argument caps each IDAT chunk's data at 1000 bytes.
  auto file = png::write_file({50, 40, PNG_COLOR_TYPE_RGBA, {}, {}}, stream, 1000);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_TRUE(crcs_match(*file));
  std::vector<std::string> types;
  for (const auto& chunk : png_chunks(*file)) {
    types.push_back(chunk.type);
    if (chunk.type == "IDAT") {
      EXPECT_LE(chunk.length, 1000u);
    }
  }
  std::vector<std::string> expected{"IHDR"};
  // Rounds up: a stream of, say, 8051 bytes needs (8051 + 999) / 1000 = 9 IDAT chunks in a row.
  expected.insert(expected.end(), (stream.size() + 999) / 1000, "IDAT");
  expected.push_back("IEND");
  EXPECT_EQ(types, expected);
  // Joining the IDAT data must give back the stream exactly, so splitting neither adds nor drops
  // bytes.
  EXPECT_EQ(idat_stream(*file), stream);
  const auto info = read_png(*file);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.rgba, std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end()));
}

TEST(PngWriter, HeaderRefusedByLibpngGivesItsMessage) {
  // The header's zero width is what libpng refuses; the one-byte stream is only there so that a
  // stream is present.
  const Bytes stream = Deflater(1).zlib_stream(Bytes{0});
  auto file = png::write_file({0, 1, PNG_COLOR_TYPE_RGBA, {}, {}}, stream);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error(), "图片已损坏或格式不完整");
}

// Rows that favour different filters: the top half steps a noisy row up by one each row (Up
// leaves ones), the bottom half holds ramps of a new slope each row (Sub leaves one value).
TEST(RowFilterChoice, MixedRowsDeflateSmallerThanAnyOneFilter) {
  constexpr std::uint32_t kWidth = 96, kHeight = 64, kRowBytes = kWidth * 4;
  Bytes pixels(kRowBytes * kHeight);
  // A fixed seed makes the noisy first row, and therefore the test, the same on every run.
  std::uint32_t seed = 7;
  for (std::uint32_t y = 0; y < kHeight; ++y) {
    for (std::uint32_t i = 0; i < kRowBytes; ++i) {
      seed = seed * 1664525u + 1013904223u;
      std::uint8_t& v = pixels[y * kRowBytes + i];
      if (y == 0) {
        // The top byte of the 32-bit state is taken, since the low bits of such a generator repeat
        // quickly.
        v = static_cast<std::uint8_t>(seed >> 24);
      } else if (y < kHeight / 2) {
        // Each byte adds one to the byte above, wrapping at 256, so Up leaves 1 in every position.
        v = static_cast<std::uint8_t>(pixels[(y - 1) * kRowBytes + i] + 1);
      } else {
        // Each pixel's channels share one value that grows by a row-specific slope: at y = 40 the
        // slope is 40 * 37 % 251 = 225 with an offset of 440, wrapped to a byte. Sub, reaching one
        // pixel back, leaves just the slope.
        v = static_cast<std::uint8_t>((i / 4) * (y * 37 % 251) + y * 11);
      }
    }
  }
  const png::Scanlines lines{pixels.data(), kRowBytes, kHeight, 4};
  const auto chosen = png::trial_row_filters(lines);
  // Row 0 is skipped: it is noise with no row above, so any filter may win there.
  for (std::uint32_t y = 1; y < kHeight; ++y) {
    EXPECT_EQ(chosen[y], y < kHeight / 2 ? png::RowFilter::Up : png::RowFilter::Sub) << "row " << y;
  }
  Deflater deflater(12);
  const std::size_t trial_size = deflater.deflated_size(filtered(lines, chosen));
  // Every single filter, applied to all rows, must deflate larger than the mixed choice.
  for (int type = 0; type < png::kRowFilterCount; ++type) {
    const std::vector<png::RowFilter> same(kHeight, static_cast<png::RowFilter>(type));
    EXPECT_LT(trial_size, deflater.deflated_size(filtered(lines, same))) << "filter " << type;
  }
}

// ---------------------------------------------------------------------------------------------
// Bytes against libpng at its strongest on the same stored rows.

struct StoredPng {
  std::uint32_t width = 0, height = 0;
  int color_type = 0;
  std::vector<png_color> palette;
  Bytes transparency;
  // One vector per row as stored: palette indices for a palette image, unexpanded samples
  // otherwise.
  std::vector<Bytes> rows;
};

// Feeds libpng from a byte vector through a read callback. PNG_TRANSFORM_IDENTITY keeps the rows
// as stored, without expanding palettes or stripping alpha.
void read_stored_rows(png_structp png, png_infop info, const Bytes& file, StoredPng& out) {
  struct Reader {
    const Bytes* file;
    std::size_t at;
  } reader{&file, 0};
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t length) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    // png_error does not return; it jumps to the setjmp in read_stored, so a short file never
    // reaches the memcpy.
    if (r->file->size() - r->at < length) png_error(p, "cut short");
    std::memcpy(data, r->file->data() + r->at, length);
    r->at += length;
  });
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.color_type = png_get_color_type(png, info);
  png_colorp colors = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &colors, &count)) out.palette.assign(colors, colors + count);
  png_bytep alphas = nullptr;
  int alpha_count = 0;
  if (png_get_tRNS(png, info, &alphas, &alpha_count, nullptr)) {
    out.transparency.assign(alphas, alphas + alpha_count);
  }
  const std::size_t row_bytes = png_get_rowbytes(png, info);
  png_bytepp rows = png_get_rows(png, info);
  // The row pointers belong to libpng's info struct and die with it, so each row is copied out
  // before the caller destroys it.
  for (std::uint32_t y = 0; y < out.height; ++y)
    out.rows.emplace_back(rows[y], rows[y] + row_bytes);
}

// Appends every byte libpng writes to out; the flush callback is null because a vector needs no
// flush.
void write_strongest(png_structp png, png_infop info, StoredPng& in, Bytes& out) {
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t length) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + length);
      },
      nullptr);
  // The bit depth is fixed at 8, matching the encoder's files, which the tests above expect at 8
  // bits.
  png_set_IHDR(png, info, in.width, in.height, 8, in.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  // Every filter tried per row, except for palette indices, which filters do not suit.
  png_set_filter(png, PNG_FILTER_TYPE_BASE,
                 in.color_type == PNG_COLOR_TYPE_PALETTE ? PNG_FILTER_NONE : PNG_ALL_FILTERS);
  // PLTE and tRNS are set only when the source had them, so a lossless file stays free of both.
  if (!in.palette.empty())
    png_set_PLTE(png, info, in.palette.data(), static_cast<int>(in.palette.size()));
  if (!in.transparency.empty()) {
    png_set_tRNS(png, info, in.transparency.data(), static_cast<int>(in.transparency.size()),
                 nullptr);
  }
  // libpng requires this order: the header chunks, then each row, then the end.
  png_write_info(png, info);
  for (auto& row : in.rows) png_write_row(png, row.data());
  png_write_end(png, info);
}

// The rows of a PNG file as stored (indices for a palette image), with its palette.
std::optional<StoredPng> read_stored(const Bytes& file) {
  StoredPng stored;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here. The structs are freed and nullopt is returned
  // instead of a partly read image.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::nullopt;
  }
  read_stored_rows(png, info, file, stored);
  png_destroy_read_struct(&png, &info, nullptr);
  return stored;
}

// The same file as libpng writes it with deflate level 9 and its adaptive row filters (none for
// palette indices).
std::optional<Bytes> libpng_strongest(const Bytes& file) {
  // The encoder's file is decoded to its stored rows and then rewritten, so both files hold
  // identical samples.
  std::optional<StoredPng> stored = read_stored(file);
  if (!stored) return std::nullopt;
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
  }
  write_strongest(png, info, *stored, out);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct StrongerCase {
  const char* name;
  // A function rather than a buffer, so each image is built only when its case runs.
  RgbaBuffer (*image)();
  bool lossless;
};

void PrintTo(const StrongerCase& c, std::ostream* os) {
  *os << c.name;
}

class PngStrengthTest : public ::testing::TestWithParam<StrongerCase> {};

TEST_P(PngStrengthTest, SmallerThanLibpngAtItsStrongest) {
  // Every case uses quality 80; only the picture and the lossless flag vary.
  const RgbaBuffer image = GetParam().image();
  auto png = encode_png(image, 80, GetParam().lossless);
  ASSERT_TRUE(png.ok()) << png.error();
  const auto reference = libpng_strongest(*png);
  ASSERT_TRUE(reference.has_value());
  // A stronger deflate and the filter choice earn 5 to 20 per cent on these; 2 is beyond noise.
  EXPECT_LT(static_cast<double>(png->size()), 0.98 * static_cast<double>(reference->size()))
      << png->size() << " against " << reference->size();
}

RgbaBuffer smooth_photo() {
  return test::photo_like(300, 200, true);
}

// Flat shapes with smoothed edges and a see-through overlay, as in diagrams and screenshots.
RgbaBuffer drawing() {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="480" height="320">)"
                    R"(<rect width="480" height="320" fill="#f5f5f0"/>)";
  for (int i = 0; i < 6; ++i) {  // panels with borders
    // Panel i sits at x = 20.5 + 75i and is 120 + 20i tall, filled rgb(50 + 25i, 100, 200 - 25i);
    // for i = 5 that is x 395.5, height 220, rgb(175, 100, 75).
    svg += "<rect x='" + std::to_string(20.5 + i * 75) + "' y='20.5' width='60' height='" +
           std::to_string(120 + i * 20) + "' fill='rgb(" + std::to_string(50 + i * 25) + ",100," +
           std::to_string(200 - i * 25) + ")' stroke='#1a1a1a'/>";
  }
  svg += R"(<circle cx="330" cy="220" r="70" fill="#e64d33" fill-opacity="0.6"/>)";
  for (int i = 0; i < 12; ++i) {  // slanted lines
    // Line i runs from (10, 300 - 4i) to (470, 180 + 9i), so the twelve lines fan out across the
    // lower picture.
    svg += "<line x1='10' y1='" + std::to_string(300 - i * 4) + "' x2='470' y2='" +
           std::to_string(180 + i * 9) + "' stroke='#268033' stroke-width='1.5'/>";
  }
  svg += "</svg>";
  auto image = render_svg(std::span(reinterpret_cast<const std::uint8_t*>(svg.data()), svg.size()));
  EXPECT_TRUE(image.ok());
  // On a render failure the EXPECT records it, and the empty buffer then fails the encode's ASSERT
  // instead of crashing.
  return image.ok() ? *image : RgbaBuffer{};
}

INSTANTIATE_TEST_SUITE_P(Images, PngStrengthTest,
                         ::testing::Values(StrongerCase{"PhotoLossless", smooth_photo, true},
                                           StrongerCase{"DrawingLossless", drawing, true},
                                           StrongerCase{"PhotoPalette", smooth_photo, false},
                                           StrongerCase{"DrawingPalette", drawing, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Palette entries in two orders: the quantiser's, and by lightness with indices renumbered.
TEST(PaletteOrder, EitherOrderShowsTheSamePicture) {
  PngTechniques quantiser_order;
  // With lightness_order off, the quantiser's own entry order is kept.
  quantiser_order.lightness_order = false;
  for (const RgbaBuffer& image : {test::photo_like(60, 40, true), test::many_colours(30, 20)}) {
    auto chosen = encode_png(image, 70, false);
    auto as_quantised = encode_png(image, 70, false, quantiser_order);
    ASSERT_TRUE(chosen.ok() && as_quantised.ok());
    // Reordering only renumbers indices, so the decoded RGBA must be identical in both orders.
    EXPECT_EQ(read_png(*chosen).rgba, read_png(*as_quantised).rgba);
  }
}

TEST(PaletteOrder, GreyPictureGoesDarkToLightAndShrinks) {
  RgbaBuffer image = test::photo_like(200, 150);
  for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
    // Copies the green byte into red, green and blue, making every pixel grey.
    std::fill_n(image.pixels.begin() + i, 3, image.pixels[i + 1]);
  }
  PngTechniques quantiser_order;
  quantiser_order.lightness_order = false;
  auto chosen = encode_png(image, 80, false);
  auto as_quantised = encode_png(image, 80, false, quantiser_order);
  ASSERT_TRUE(chosen.ok() && as_quantised.ok());
  const auto stored = read_stored(*chosen);
  ASSERT_TRUE(stored.has_value());
  // In a grey palette green equals lightness, so entries must run dark to light. is_sorted still
  // accepts equal neighbours.
  EXPECT_TRUE(
      std::is_sorted(stored->palette.begin(), stored->palette.end(),
                     [](const png_color& a, const png_color& b) { return a.green < b.green; }));
  // Indices that follow the grey levels filter as well as grey samples would.
  EXPECT_LT(static_cast<double>(chosen->size()), 0.95 * static_cast<double>(as_quantised->size()))
      << chosen->size() << " against " << as_quantised->size();
}

// ---------------------------------------------------------------------------------------------
// Metadata carried into the encoder's files

TEST(PngMetadata, ProfileAndExifGoAheadOfTheImageDataOfBothKinds) {
  const test::Bytes exif = test::make_exif({});
  const test::Bytes icc = test::make_icc("RGB ", 560);
  const test::Bytes source = test::png_file(test::photo_like(30, 20), {&exif, &icc});
  const RgbaBuffer image = test::photo_like(40, 30, true);
  for (const bool lossless : {true, false}) {
    auto png = encode_png(image, 80, lossless);
    ASSERT_TRUE(png.ok()) << png.error();
    // Copies the profile and Exif of source into the new file, giving nullopt when it cannot.
    const auto carried = copy_metadata(source, *png);
    ASSERT_TRUE(carried.has_value());
    EXPECT_TRUE(crcs_match(*carried));
    std::vector<std::string> types;
    for (const auto& chunk : png_chunks(*carried)) {
      // Runs of the same type are collapsed so that several IDAT chunks count once and the order
      // check ignores how the data was split.
      if (types.empty() || types.back() != chunk.type) types.push_back(chunk.type);
    }
    // The profile and Exif must come right after IHDR, ahead of PLTE and tRNS in palette files and
    // ahead of IDAT in both.
    const std::vector<std::string> expected =
        lossless ? std::vector<std::string>{"IHDR", "iCCP", "eXIf", "IDAT", "IEND"}
                 : std::vector<std::string>{"IHDR", "iCCP", "eXIf", "PLTE", "tRNS", "IDAT", "IEND"};
    EXPECT_EQ(types, expected);
    const auto back = test::read_back_png(*carried);
    ASSERT_TRUE(back.has_value());
    // The Exif is compared with test::upright's form of it, not with the bytes written into the
    // source.
    EXPECT_EQ(back->exif, test::upright(exif, true));
    EXPECT_EQ(back->icc, icc);
    // Carrying metadata must leave the decoded pixels untouched.
    EXPECT_EQ(read_png(*carried).rgba, read_png(*png).rgba);
  }
}

TEST(PngErrors, WriterTextsBecomeUserMessages) {
  // A header complaint maps to the damaged-image message. Any other text is appended to a fixed
  // prefix, and empty text gives the prefix without its separator.
  EXPECT_EQ(humanize_png_error("Invalid IHDR data"), "图片已损坏或格式不完整");
  EXPECT_EQ(humanize_png_error("Write Error"), "处理失败：Write Error");
  EXPECT_EQ(humanize_png_error(""), "处理失败");
}

// The palette quantiser starts no thread of its own, even when the encoder is offered more: the
// batch does not count such threads, and one the system refuses ends the process inside the
// OpenMP runtime. Threads it started would stay with the calling thread until that ends, so the
// count is taken on a thread of its own.
TEST(PalettePngThreads, TheQuantiserStartsNoThreadOfItsOwn) {
  // On Linux, /proc/self/task holds one entry per thread of the process.
  const auto threads_of_process = [] {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
      ++count;
    }
    return count;
  };
  const RgbaBuffer image = test::photo_like(256, 256);
  std::size_t before = 0;
  std::size_t after = 0;
  bool encoded = false;
  std::thread([&] {
    before = threads_of_process();
    // The 4 offers the encoder more threads than the single one used elsewhere; the quantiser must
    // still start none.
    encoded = encode_image(image, "png", 80, false, 4).ok();
    after = threads_of_process();
  }).join();
  EXPECT_TRUE(encoded);
  // Any thread the quantiser had left behind would still be counted here, making after exceed
  // before.
  EXPECT_LE(after, before);
}

}  // namespace
}  // namespace kel
