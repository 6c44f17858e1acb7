/*
 * Builds BMP files byte by byte with bmp_file from a BmpBuild description, writes each to a
 * temporary file, opens it with test::open_raster, decodes it and converts the frame to RGBA rows
 * for comparison. One table covers core, info and V2 to V5 headers, palette depths, bit fields and
 * both run-length encodings. Another table pairs bad files with the decoder's error text and its
 * humanized message. The last tests cut files short to show which faults are reported on open and
 * which on decode.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>

#include "codec/messages.hpp"
#include "codec/raster_decoder.hpp"
#include "raster_test_support.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

// A BMP file written field by field; pixel data is given exactly as stored.
struct BmpBuild {
  // 12 writes a core header with 16-bit dimensions, 40 writes an info header, and larger sizes
  // hold the masks inside and are zero-padded to their full length.
  std::uint32_t header_size = 40;
  std::int32_t width = 1;
  std::int32_t height = 1;
  std::uint16_t bits = 24;
  // The raw BMP compression code: 0 none, 1 RLE8, 2 RLE4, 3 bit fields, 6 bit fields with alpha.
  std::uint32_t compression = 0;
  std::vector<std::uint32_t> masks{};  // inside V2+ headers, else after the info header
  std::vector<Rgb> palette{};          // written as B, G, R (and a zero byte unless CORE)
  std::uint32_t colours_used = 0;
  std::vector<std::uint8_t> pixels{};
  std::uint32_t gap = 0;                       // junk bytes between palette and pixels
  // Setting this lets a case point the data inside the header or past the end of the file.
  std::optional<std::uint32_t> data_offset{};  // else right after the palette and gap
  const char* magic = "BM";
};

std::vector<std::uint8_t> bmp_file(const BmpBuild& b) {
  std::vector<std::uint8_t> out;
  // BMP fields are little-endian, so the low byte goes first.
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  const bool core = b.header_size == 12;
  // Only a 40-byte header is followed by separate masks; V2 and later headers carry them inside.
  const bool masks_after = b.header_size == 40 && !b.masks.empty();
  const std::uint32_t palette_bytes = static_cast<std::uint32_t>(b.palette.size()) * (core ? 3 : 4);
  // The default offset is 14 + header + trailing masks + palette + gap; the gapped 24-bit case
  // gives 14 + 40 + 6 = 60.
  const std::uint32_t offset = b.data_offset.value_or(
      14 + b.header_size + (masks_after ? static_cast<std::uint32_t>(b.masks.size()) * 4 : 0) +
      palette_bytes + b.gap);
  out.push_back(static_cast<std::uint8_t>(b.magic[0]));
  out.push_back(static_cast<std::uint8_t>(b.magic[1]));
  // The file-size field counts the header bytes plus the pixel bytes.
  u32(offset + static_cast<std::uint32_t>(b.pixels.size()));
  u32(0);
  u32(offset);
  u32(b.header_size);
  if (core) {
    // A core header truncates the dimensions to 16 bits.
    u16(static_cast<std::uint32_t>(b.width));
    u16(static_cast<std::uint32_t>(b.height));
    u16(1);
    u16(b.bits);
  } else {
    u32(static_cast<std::uint32_t>(b.width));
    u32(static_cast<std::uint32_t>(b.height));
    u16(1);
    u16(b.bits);
    u32(b.compression);
    // The image-size field is set to the stored pixel byte count.
    u32(static_cast<std::uint32_t>(b.pixels.size()));
    u32(2835);
    u32(2835);
    u32(b.colours_used);
    u32(0);
    if (b.header_size > 40) {
      // Writes masks only while they fit in the header: 52 takes three (40, 44, 48) and 56 takes
      // four. Absent masks are written as zero.
      for (std::size_t i = 0; i < 4 && 40 + i * 4 < b.header_size; ++i) {
        u32(i < b.masks.size() ? b.masks[i] : 0);
      }
      // Pads the remaining V4 and V5 fields with zeros.
      out.resize(14 + b.header_size, 0);
    }
    if (masks_after) {
      for (std::uint32_t m : b.masks) u32(m);
    }
  }
  for (const Rgb& c : b.palette) {
    out.insert(out.end(), {c[2], c[1], c[0]});
    if (!core) out.push_back(0);
  }
  // Junk bytes make the decoder honour the offset instead of reading straight after the palette.
  out.resize(out.size() + b.gap, 0xEE);
  out.insert(out.end(), b.pixels.begin(), b.pixels.end());
  return out;
}

const std::vector<Rgb> kPalette = {{10, 20, 30}, {200, 100, 50}, {0, 255, 0}, {255, 255, 255}};
constexpr Rgb kBlack = {0, 0, 0};

// RGBA rows, top first.
std::vector<std::uint8_t> rgba(std::initializer_list<std::array<std::uint8_t, 4>> pixels) {
  std::vector<std::uint8_t> out;
  for (const auto& p : pixels) out.insert(out.end(), p.begin(), p.end());
  return out;
}
std::array<std::uint8_t, 4> opaque(Rgb c) {
  return {c[0], c[1], c[2], 255};
}

// Returns an empty string on success, or the error text from opening or decoding. The temporary
// file lives only for this call, and the frame type must match the type the decoder reported.
std::string decode_bmp(const std::vector<std::uint8_t>& bytes, ColorType* type, RgbaBuffer* image) {
  test::TempDir dir;
  const std::string path = dir.file("image.bmp");
  test::write_file(path, bytes);
  auto decoder = test::open_raster(path);
  if (!decoder) return decoder.error();
  *type = decoder.value()->color_type();
  auto frame = decoder.value()->decode();
  if (!frame) return frame.error();
  EXPECT_EQ(frame->type, *type);
  *image = to_rgba(std::move(frame.value()));
  return "";
}

// 24-bit rows are stored as B, G, R and padded to four bytes, so two pixels take 8. A positive
// height stores the bottom row C D first, and a negative one stores A B first. The gap case shows
// that the final row may omit its padding.
TEST(BmpDecoder, DecodesVariants) {
  // Pixels A B over C D for the 2 x 2 cases.
  const Rgb a = {1, 2, 3}, b = {4, 5, 6}, c = {7, 8, 9}, d = {10, 11, 12};
  const auto p = kPalette;
  struct Case {
    const char* name;
    BmpBuild build;
    // Rgba8 only when an alpha mask is present: uncompressed 32-bit data, or a V5 header whose
    // alpha mask is 0, decodes as Rgb8.
    ColorType type;
    // Always positive, even for a top-down file with a negative height.
    std::uint32_t width, height;
    // Rows run top first. In the 1-bit case the first stored byte 0x60 gives bits 0,1,1 for the
    // bottom row, and 0xA0 gives 1,0,1 for the top row. In the 4-bit case 0x11,0x00 gives indices
    // 1,1,0 at the bottom.
    std::vector<std::uint8_t> expected;
  };
  // Tracing the first RLE8 case from the bottom: "3,1" paints three pixels of index 1 and "0,0"
  // ends the line. "0,3" is a literal of 2,3,0, padded by a 0 to an even length. In the top row
  // "0,2,2,0" moves two pixels right, "2,3" paints two pixels of index 3 and "0,1" ends the
  // bitmap. Pixels that were skipped stay black. In the V5 case the pixel 0xFFF80000 has green 512
  // of 1023, which scales to 128, and alpha 3 of 3, which gives 255.
  const std::vector<Case> cases = {
      {"core 24-bit",
       {.header_size = 12,
        .width = 2,
        .height = 2,
        .pixels = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}},
       ColorType::Rgb8,
       2,
       2,
       rgba({opaque(a), opaque(b), opaque(c), opaque(d)})},
      {"core 1-bit palette of three-byte entries",
       {.header_size = 12,
        .width = 2,
        .height = 1,
        .bits = 1,
        .palette = {p[0], p[1]},
        .pixels = {0x40, 0, 0, 0}},
       ColorType::Rgb8,
       2,
       1,
       rgba({opaque(p[0]), opaque(p[1])})},
      {"info 24-bit bottom-up",
       {.width = 2, .height = 2, .pixels = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}},
       ColorType::Rgb8,
       2,
       2,
       rgba({opaque(a), opaque(b), opaque(c), opaque(d)})},
      {"info 24-bit top-down",
       {.width = 2, .height = -2, .pixels = {3, 2, 1, 6, 5, 4, 0, 0, 9, 8, 7, 12, 11, 10, 0, 0}},
       ColorType::Rgb8,
       2,
       2,
       rgba({opaque(a), opaque(b), opaque(c), opaque(d)})},
      {"info 24-bit with a gap before the pixels, last row unpadded",
       {.width = 2, .height = 2, .pixels = {9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4}, .gap = 6},
       ColorType::Rgb8,
       2,
       2,
       rgba({opaque(a), opaque(b), opaque(c), opaque(d)})},
      {"info 1-bit",
       {.width = 3,
        .height = 2,
        .bits = 1,
        .palette = {p[0], p[1]},
        .pixels = {0x60, 0, 0, 0, 0xA0, 0, 0, 0}},
       ColorType::Rgb8,
       3,
       2,
       rgba({opaque(p[1]), opaque(p[0]), opaque(p[1]), opaque(p[0]), opaque(p[1]), opaque(p[1])})},
      {"info 4-bit",
       {.width = 3,
        .height = 2,
        .bits = 4,
        .palette = p,
        .colours_used = 4,
        .pixels = {0x11, 0x00, 0, 0, 0x30, 0x20, 0, 0}},
       ColorType::Rgb8,
       3,
       2,
       rgba({opaque(p[3]), opaque(p[0]), opaque(p[2]), opaque(p[1]), opaque(p[1]), opaque(p[0])})},
      {"info 8-bit, an index past the palette is black",
       {.width = 2,
        .height = 1,
        .bits = 8,
        .palette = {p[0], p[1], p[2]},
        .colours_used = 3,
        .pixels = {2, 7, 0, 0}},
       ColorType::Rgb8,
       2,
       1,
       rgba({opaque(p[2]), opaque(kBlack)})},
      {"info 16-bit default 5-5-5",
       {.width = 2, .height = 1, .bits = 16, .pixels = {0xFF, 0x7F, 0x10, 0x7C}},
       ColorType::Rgb8,
       2,
       1,
       rgba({{255, 255, 255, 255}, {255, 0, 132, 255}})},
      {"info 16-bit bit fields 5-6-5",
       {.width = 2,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0xF800, 0x07E0, 0x001F},
        .pixels = {0x00, 0xF8, 0xE0, 0x07}},
       ColorType::Rgb8,
       2,
       1,
       rgba({{255, 0, 0, 255}, {0, 255, 0, 255}})},
      {"info 32-bit ignores the fourth byte",
       {.width = 1, .height = 1, .bits = 32, .pixels = {0x30, 0x20, 0x10, 0x7F}},
       ColorType::Rgb8,
       1,
       1,
       rgba({{16, 32, 48, 255}})},
      {"info 32-bit alpha bit fields",
       {.width = 1,
        .height = 1,
        .bits = 32,
        .compression = 6,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        .pixels = {0x30, 0x20, 0x10, 0x80}},
       ColorType::Rgba8,
       1,
       1,
       rgba({{16, 32, 48, 128}})},
      {"v2 16-bit 4-4-4 masks",
       {.header_size = 52,
        .width = 1,
        .height = 1,
        .bits = 16,
        .compression = 3,
        .masks = {0x0F00, 0x00F0, 0x000F},
        .pixels = {0x80, 0x0F, 0, 0}},
       ColorType::Rgb8,
       1,
       1,
       rgba({{255, 136, 0, 255}})},
      {"v3 alpha mask, channels in unusual places",
       {.header_size = 56,
        .width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0xFF, 0xFF00, 0xFF0000, 0xFF000000},
        .pixels = {0x10, 0x20, 0x30, 0x40}},
       ColorType::Rgba8,
       1,
       1,
       rgba({{16, 32, 48, 64}})},
      {"v4 32-bit with alpha",
       {.header_size = 108,
        .width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000},
        .pixels = {0x30, 0x20, 0x10, 0xC0}},
       ColorType::Rgba8,
       1,
       1,
       rgba({{16, 32, 48, 192}})},
      {"v5 10-bit channels and 2-bit alpha",
       {.header_size = 124,
        .width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
        .pixels = {0x00, 0x00, 0xF8, 0xFF}},
       ColorType::Rgba8,
       1,
       1,
       rgba({{255, 128, 0, 255}})},
      {"v5 bit fields without alpha mask",
       {.header_size = 124,
        .width = 1,
        .height = 1,
        .bits = 32,
        .compression = 3,
        .masks = {0xFF0000, 0xFF00, 0xFF, 0},
        .pixels = {0x30, 0x20, 0x10, 0x40}},
       ColorType::Rgb8,
       1,
       1,
       rgba({{16, 32, 48, 255}})},
      {"rle8 runs, literal, line ends, move and end of bitmap",
       {.width = 4,
        .height = 3,
        .bits = 8,
        .compression = 1,
        .palette = p,
        .colours_used = 4,
        .pixels = {3, 1, 0, 0, 0, 3, 2, 3, 0, 0, 0, 0, 0, 2, 2, 0, 2, 3, 0, 1}},
       ColorType::Rgb8,
       4,
       3,
       rgba({opaque(kBlack), opaque(kBlack), opaque(p[3]), opaque(p[3]),  //
             opaque(p[2]), opaque(p[3]), opaque(p[0]), opaque(kBlack),    //
             opaque(p[1]), opaque(p[1]), opaque(p[1]), opaque(kBlack)})},
      {"rle8 runs past the row are clipped",
       {.width = 2,
        .height = 1,
        .bits = 8,
        .compression = 1,
        .palette = p,
        .colours_used = 4,
        .pixels = {200, 2, 0, 1}},
       ColorType::Rgb8,
       2,
       1,
       rgba({opaque(p[2]), opaque(p[2])})},
      {"rle4 run and literal",
       {.width = 6,
        .height = 1,
        .bits = 4,
        .compression = 2,
        .palette = p,
        .colours_used = 4,
        .pixels = {3, 0x12, 0, 3, 0x30, 0x10, 0, 1}},
       ColorType::Rgb8,
       6,
       1,
       rgba({opaque(p[1]), opaque(p[2]), opaque(p[1]), opaque(p[3]), opaque(p[0]), opaque(p[1])})},
      {"rle8 top-down",
       {.width = 1,
        .height = -2,
        .bits = 8,
        .compression = 1,
        .palette = p,
        .colours_used = 4,
        .pixels = {1, 1, 0, 0, 1, 2, 0, 1}},
       ColorType::Rgb8,
       1,
       2,
       rgba({opaque(p[1]), opaque(p[2])})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorType type{};
    RgbaBuffer image;
    // Asserting on the text stops a failing case before its empty image is compared.
    ASSERT_EQ(decode_bmp(bmp_file(c.build), &type, &image), "");
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    // An empty result means every pixel matched.
    EXPECT_EQ(test::pixel_difference(c.expected, image), "");
  }
}

TEST(BmpDecoder, RejectsBadFilesWithAText) {
  // One padded row of two 24-bit pixels, which is more than a 1 by 1 image needs.
  const std::vector<std::uint8_t> two_pixels = {1, 2, 3, 4, 5, 6, 0, 0};
  struct Case {
    const char* name;
    BmpBuild build;
    std::string_view text;
    std::string_view message;  // after humanize_error
  };
  // Unsupported but well-formed choices map to the unrecognized message, while broken structure
  // maps to the damaged one. A "hole" is a mask with gaps between its set bits, such as 0xF0F0.
  // INT32_MIN is rejected as a height, and offset 30 lies inside the 54 header bytes. Three 24-bit
  // rows of two pixels need at least 22 bytes and only 8 are given. The RLE data ends after one
  // row with no end marker, and a literal of 8 has only 2 bytes behind it.
  const std::vector<Case> cases = {
      {"header size",
       {.header_size = 20, .pixels = two_pixels},
       "Unsupported BMP header size 20",
       msg::kUnrecognized},
      {"jpeg inside",
       {.compression = 4, .pixels = two_pixels},
       "Unsupported BMP compression 4",
       msg::kUnrecognized},
      {"2-bit",
       {.bits = 2, .pixels = two_pixels},
       "Unsupported BMP bit depth 2",
       msg::kUnrecognized},
      {"64-bit",
       {.bits = 64, .pixels = two_pixels},
       "Unsupported BMP bit depth 64",
       msg::kUnrecognized},
      {"24-bit masks",
       {.bits = 24, .compression = 3, .masks = {1, 2, 4}, .pixels = two_pixels},
       "Unsupported BMP bit depth 24 with bit masks",
       msg::kUnrecognized},
      {"rle8 at 4 bits",
       {.bits = 4, .compression = 1, .palette = kPalette, .pixels = {0, 1}},
       "Invalid BMP: RLE8 with 4 bits per pixel",
       msg::kDamaged},
      {"rle4 at 8 bits",
       {.bits = 8, .compression = 2, .palette = kPalette, .pixels = {0, 1}},
       "Invalid BMP: RLE4 with 8 bits per pixel",
       msg::kDamaged},
      {"overlapping masks",
       {.bits = 32, .compression = 3, .masks = {0xFF00, 0xFFF0, 0xFF}, .pixels = two_pixels},
       "Invalid BMP bit masks",
       msg::kDamaged},
      {"mask with a hole",
       {.bits = 16, .compression = 3, .masks = {0xF0F0, 0x0F00, 0x000F}, .pixels = two_pixels},
       "Invalid BMP bit masks",
       msg::kDamaged},
      {"16-bit mask beyond 16 bits",
       {.bits = 16, .compression = 3, .masks = {0xF0000, 0xF0, 0xF}, .pixels = two_pixels},
       "Invalid BMP bit masks",
       msg::kDamaged},
      {"negative width",
       {.width = -3, .pixels = two_pixels},
       "Invalid BMP width -3",
       msg::kDamaged},
      {"smallest height",
       {.height = INT32_MIN, .pixels = two_pixels},
       "Invalid BMP height",
       msg::kDamaged},
      {"offset inside the header",
       {.pixels = two_pixels, .data_offset = 30},
       "Invalid BMP pixel data offset",
       msg::kDamaged},
      {"signature", {.pixels = two_pixels, .magic = "MB"}, "Invalid BMP signature", msg::kDamaged},
      {"rows missing",
       {.width = 2, .height = 3, .pixels = two_pixels},
       "Truncated BMP pixel data",
       msg::kDamaged},
      {"offset past the end",
       {.pixels = two_pixels, .data_offset = 5000},
       "Truncated BMP pixel data",
       msg::kDamaged},
      {"rle without end, rows missing",
       {.width = 2,
        .height = 2,
        .bits = 8,
        .compression = 1,
        .palette = kPalette,
        .pixels = {2, 1, 0, 0}},
       "Truncated BMP pixel data",
       msg::kDamaged},
      {"rle literal past the data",
       {.width = 8,
        .height = 1,
        .bits = 8,
        .compression = 1,
        .palette = kPalette,
        .pixels = {0, 8, 1, 2}},
       "Truncated BMP pixel data",
       msg::kDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorType type{};
    RgbaBuffer image;
    const std::string text = decode_bmp(bmp_file(c.build), &type, &image);
    EXPECT_EQ(text, c.text);
    // The raw text and the message that humanize_error maps it to are checked separately.
    EXPECT_EQ(humanize_error(text), c.message);
  }
}

TEST(BmpDecoder, CutPalettesAndMasksFailWhileOpening) {
  BmpBuild palette{
      .width = 2, .bits = 8, .palette = kPalette, .colours_used = 4, .pixels = {0, 1, 0, 0}};
  auto bytes = bmp_file(palette);
  // Keeps 6 of the 16 palette bytes, so the palette ends mid-entry and opening already fails.
  bytes.resize(14 + 40 + 6);
  test::TempDir dir;
  test::write_file(dir.file("a.bmp"), bytes);
  auto decoder = test::open_raster(dir.file("a.bmp"));
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error(), "Truncated BMP palette");

  BmpBuild masks{.bits = 32, .compression = 3, .masks = {0xFF0000, 0xFF00, 0xFF}, .pixels = {}};
  bytes = bmp_file(masks);
  // Keeps 5 of the 12 mask bytes that follow the 40-byte header.
  bytes.resize(14 + 40 + 5);
  test::write_file(dir.file("b.bmp"), bytes);
  decoder = test::open_raster(dir.file("b.bmp"));
  ASSERT_FALSE(decoder);
  EXPECT_EQ(decoder.error(), "Truncated BMP bit masks");
}

TEST(BmpDecoder, ZeroWidthOpensAndFailsToDecode) {
  test::TempDir dir;
  test::write_file(dir.file("z.bmp"), bmp_file({.width = 0, .height = 4, .pixels = {}}));
  auto decoder = test::open_raster(dir.file("z.bmp"));
  ASSERT_TRUE(decoder) << decoder.error();
  EXPECT_EQ(decoder.value()->width(), 0u);
  EXPECT_EQ(decoder.value()->height(), 4u);
  // The header is accepted with a width of 0, and only decoding refuses it.
  EXPECT_FALSE(decoder.value()->decode());
}

TEST(BmpDecoder, EveryCutOfRunLengthDataFails) {
  const BmpBuild rle{.width = 4,
                     .height = 3,
                     .bits = 8,
                     .compression = 1,
                     .palette = kPalette,
                     .pixels = {3, 1, 0, 0, 0, 3, 2, 3, 0, 0, 0, 0, 0, 2, 2, 0, 2, 3, 0, 1}};
  const auto whole = bmp_file(rle);
  // data is the offset where the pixel bytes begin, so the first cut keeps none of them.
  const std::size_t data = whole.size() - rle.pixels.size();
  for (std::size_t length = data; length < whole.size(); ++length) {
    ColorType type{};
    RgbaBuffer image;
    const std::vector<std::uint8_t> part(whole.begin(),
                                         whole.begin() + static_cast<std::ptrdiff_t>(length));
    const std::string text = decode_bmp(part, &type, &image);
    // The last row ends only with the end-of-bitmap marker, so every cut leaves rows unread.
    EXPECT_EQ(text, "Truncated BMP pixel data") << length;
  }
}

}  // namespace
}  // namespace kel
