/*
 * Builds the fixed EXIF block, ICC header, test image and encoded images declared in samples.hpp.
 * put16 and put32 write integers in either byte order, and they underlie both the TIFF-structured
 * EXIF and the big-endian ICC header. sample_output encodes sample_image once per kind and keeps
 * the bytes in a static map guarded by a mutex, so later calls return the same stored vector.
 */
#include "samples.hpp"

#include <array>
#include <map>
#include <mutex>

#include "codec/encode.hpp"
#include "fuzz_support.hpp"

namespace kel::fuzz {
namespace {

// Only the low 16 bits of v are written. For example, 0x0112 becomes bytes 01 12 big-endian and 12
// 01 little-endian.
void put16(std::vector<std::uint8_t>& out, std::uint32_t v, bool big) {
  if (big) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}

// The value is split into two 16-bit halves, and the order of the halves follows the byte order.
// So 8 becomes 00 00 00 08 big-endian and 08 00 00 00 little-endian.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v, bool big) {
  if (big) {
    put16(out, v >> 16, big);
    put16(out, v & 0xFFFF, big);
  } else {
    put16(out, v & 0xFFFF, big);
    put16(out, v >> 16, big);
  }
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  put32(out, v, true);
}

}  // namespace

std::vector<std::uint8_t> sample_exif(int orientation, bool big_endian) {
  std::vector<std::uint8_t> out;
  // "MM" marks a big-endian TIFF and "II" a little-endian one. The magic 42 and the offset 8
  // follow, so IFD0 starts right after the 8-byte header.
  out.push_back(big_endian ? 'M' : 'I');
  out.push_back(big_endian ? 'M' : 'I');
  put16(out, 42, big_endian);
  put32(out, 8, big_endian);
  put16(out, 2, big_endian);  // entries
  // Make (ASCII, 6 bytes "Kelv\0\0" behind the directory)
  put16(out, 0x010F, big_endian);
  put16(out, 2, big_endian);
  put32(out, 6, big_endian);
  // The Make text sits past the header (8 bytes), the entry count (2), the two 12-byte entries
  // (24) and the next-IFD offset (4), which puts it at offset 38.
  put32(out, 8 + 2 + 2 * 12 + 4, big_endian);
  // Orientation (SHORT, 1 value, left-justified in the value field)
  put16(out, 0x0112, big_endian);
  put16(out, 3, big_endian);
  put32(out, 1, big_endian);
  // A single SHORT fills the first two bytes of the 4-byte value field, and the other two stay
  // zero.
  put16(out, static_cast<std::uint32_t>(orientation), big_endian);
  put16(out, 0, big_endian);
  put32(out, 0, big_endian);  // no next IFD
  for (char c : std::string_view("Kelv\0\0", 6)) out.push_back(static_cast<std::uint8_t>(c));
  return out;
}

std::vector<std::uint8_t> sample_icc(std::string_view colour_space, std::size_t size) {
  std::vector<std::uint8_t> out;
  put_be32(out, static_cast<std::uint32_t>(size));
  for (char c : std::string_view("kel ")) out.push_back(static_cast<std::uint8_t>(c));
  put_be32(out, 0x04300000);  // version 4.3
  for (char c : std::string_view("mntr")) out.push_back(static_cast<std::uint8_t>(c));
  for (char c : colour_space.substr(0, 4)) out.push_back(static_cast<std::uint8_t>(c));
  for (char c : std::string_view("XYZ ")) out.push_back(static_cast<std::uint8_t>(c));
  // Zeros pad the header up to offset 36, where the ICC signature "acsp" belongs.
  out.resize(36, 0);
  for (char c : std::string_view("acsp")) out.push_back(static_cast<std::uint8_t>(c));
  // The header is zero-filled up to size. A size below 40 leaves the 40 bytes already written,
  // untrimmed.
  out.resize(std::max<std::size_t>(size, out.size()), 0);
  return out;
}

RgbaBuffer sample_image(bool alpha) {
  RgbaBuffer image{8, 8, PixelBytes(8 * 8 * 4, 0)};
  for (std::uint32_t y = 0; y < 8; ++y) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      std::uint8_t* px = image.pixels.data() + (y * 8 + x) * 4;
      const bool right = x >= 4;
      const bool bottom = y >= 4;
      // The channel rules give red top-left, green top-right, blue bottom-left and white
      // bottom-right, because the bottom-right quadrant sets all three channels.
      px[0] = (!right && !bottom) || (right && bottom) ? 255 : 0;
      px[1] = (right && !bottom) || (right && bottom) ? 255 : 0;
      px[2] = (!right && bottom) || (right && bottom) ? 255 : 0;
      // With alpha, only the right half (x from 4) gets 128; every other pixel stays opaque.
      px[3] = alpha && right ? 128 : 255;
    }
  }
  return image;
}

const std::vector<std::uint8_t>& sample_output(SampleOutput kind) {
  // The lock is held across the lookup, the encode and the insert, so concurrent first calls for
  // one kind encode it once. std::map nodes do not move on insertion, so references already
  // returned stay valid.
  static std::mutex mutex;
  static std::map<SampleOutput, std::vector<std::uint8_t>> made;
  std::lock_guard lock(mutex);
  auto found = made.find(kind);
  if (found != made.end()) return found->second;

  struct Recipe {
    const char* format;
    bool lossless;
    bool alpha;
  };
  // Rows are indexed by the enumerator's value, so their order must follow SampleOutput. For
  // example, kind 3 (WebpLossless) is webp, lossless, with alpha. The array's size is tied to
  // kSampleOutputCount.
  static constexpr std::array<Recipe, kSampleOutputCount> kRecipes = {{
      {"jpeg", false, false},
      {"png", true, false},
      {"webp", false, false},
      {"webp", true, true},
      {"webp", false, true},
      {"avif", false, false},
      {"tiff", true, false},
  }};
  const Recipe& recipe = kRecipes[static_cast<std::size_t>(kind)];
  // Every kind is encoded at quality 80. An encoder that refuses ends the run through violation,
  // and nothing is stored for that kind.
  auto encoded = encode_image(sample_image(recipe.alpha), recipe.format, 80, recipe.lossless);
  if (!encoded.ok()) violation("the sample output does not encode", encoded.error());
  return made.emplace(kind, std::move(encoded).value()).first->second;
}

}  // namespace kel::fuzz
