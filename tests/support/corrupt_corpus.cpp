#include "support/corrupt_corpus.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "codec/heif_fixture.hpp"
#include "codec/messages.hpp"
#include "support/image_fixtures.hpp"

namespace kel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kDamaged(msg::kDamaged);
const std::string kUnrecognized(msg::kUnrecognized);
const std::string kCorrupt(msg::kCorruptImage);
const std::string kTooLarge(msg::kTooLarge);

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

Bytes cut(Bytes bytes, std::size_t keep) {
  bytes.resize(std::min(keep, bytes.size()));
  return bytes;
}

Bytes flip(Bytes bytes, std::size_t at, std::uint8_t mask = 0xFF) {
  bytes.at(at) ^= mask;
  return bytes;
}

void put_le16(Bytes& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<std::uint8_t>(v);
  b.at(at + 1) = static_cast<std::uint8_t>(v >> 8);
}
void put_le32(Bytes& b, std::size_t at, std::uint32_t v) {
  put_le16(b, at, v & 0xFFFF);
  put_le16(b, at + 2, v >> 16);
}
void put_be16(Bytes& b, std::size_t at, std::uint32_t v) {
  b.at(at) = static_cast<std::uint8_t>(v >> 8);
  b.at(at + 1) = static_cast<std::uint8_t>(v);
}
void put_be32(Bytes& b, std::size_t at, std::uint32_t v) {
  put_be16(b, at, v >> 16);
  put_be16(b, at + 2, v & 0xFFFF);
}
std::uint32_t le32(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | std::uint32_t{b.at(at + 3)} << 24;
}
std::uint32_t le16(const Bytes& b, std::size_t at) {
  return b.at(at) | b.at(at + 1) << 8;
}

// PNG with another size in IHDR, its CRC made right again so that only the size lies.
Bytes png_with_size(Bytes png, std::uint32_t width, std::uint32_t height) {
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + 12, 17);
  put_be32(png, 29, static_cast<std::uint32_t>(crc));
  return png;
}

// The first chunk of `type` after the signature, at its length field.
std::size_t png_chunk(const Bytes& png, std::string_view type) {
  for (std::size_t at = 8; at + 8 <= png.size();) {
    const std::uint32_t length = png[at] << 24 | png[at + 1] << 16 | png[at + 2] << 8 | png[at + 3];
    if (std::memcmp(png.data() + at + 4, type.data(), 4) == 0) return at;
    at += 12 + length;
  }
  throw std::runtime_error("no such PNG chunk");
}

// JPEG with another size in its frame header.
Bytes jpeg_with_size(Bytes jpeg, std::uint32_t width, std::uint32_t height) {
  for (std::size_t at = 2; at + 9 < jpeg.size();) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      put_be16(jpeg, at + 5, height);
      put_be16(jpeg, at + 7, width);
      return jpeg;
    }
    at += 2 + (jpeg[at + 2] << 8 | jpeg[at + 3]);
  }
  throw std::runtime_error("no JPEG frame header");
}

// Little-endian TIFF with another ImageWidth and ImageLength in its first directory.
// Offset of the first byte of entropy-coded data (after the start-of-scan header).
std::size_t jpeg_scan_data(const Bytes& jpeg) {
  for (std::size_t at = 2; at + 4 < jpeg.size();) {
    const std::size_t length = jpeg[at + 2] << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDA) return at + 2 + length;
    at += 2 + length;
  }
  throw std::runtime_error("no JPEG scan");
}

// A marker where entropy-coded data should continue.
Bytes jpeg_with_marker_in_scan(Bytes jpeg) {
  const std::size_t at = jpeg_scan_data(jpeg) + 10;
  jpeg.at(at) = 0xFF;
  jpeg.at(at + 1) = 0x3A;
  return jpeg;
}

Bytes tiff_with_size(Bytes tiff, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t ifd = le32(tiff, 4);
  const std::uint32_t count = le16(tiff, ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    const std::uint32_t tag = le16(tiff, entry);
    if (tag != 256 && tag != 257) continue;
    put_le16(tiff, entry + 2, 4);  // LONG
    put_le32(tiff, entry + 4, 1);
    put_le32(tiff, entry + 8, tag == 256 ? width : height);
  }
  return tiff;
}

// Little-endian TIFF whose strips are said to lie far past the end of the file.
Bytes tiff_with_strips_past_end(Bytes tiff) {
  const std::uint32_t ifd = le32(tiff, 4);
  const std::uint32_t count = le16(tiff, ifd);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if (le16(tiff, entry) != 273) continue;
    const bool shorts = le16(tiff, entry + 2) == 3;
    const std::uint32_t values = le32(tiff, entry + 4);
    const std::size_t size = shorts ? 2 : 4;
    const std::size_t array = values * size <= 4 ? entry + 8 : le32(tiff, entry + 8);
    for (std::uint32_t k = 0; k < values; ++k) {
      if (shorts) {
        put_le16(tiff, array + k * 2, 0xFFF0);
      } else {
        put_le32(tiff, array + k * 4, 0x00FFFFFF);
      }
    }
    return tiff;
  }
  throw std::runtime_error("no strip offsets in the TIFF fixture");
}

Bytes gif_with_screen(Bytes gif, std::uint32_t width, std::uint32_t height) {
  put_le16(gif, 6, width);
  put_le16(gif, 8, height);
  return gif;
}

Bytes bmp_with_size(Bytes bmp, std::uint32_t width, std::uint32_t height) {
  put_le32(bmp, 18, width);
  put_le32(bmp, 22, height);
  return bmp;
}

// An extended-layout WebP (with alpha, so it has a VP8X chunk) with another canvas.
Bytes webp_with_canvas(Bytes webp, std::uint32_t width, std::uint32_t height) {
  if (std::memcmp(webp.data() + 12, "VP8X", 4) != 0) throw std::runtime_error("no VP8X chunk");
  for (int i = 0; i < 3; ++i) {
    webp.at(24 + i) = static_cast<std::uint8_t>((width - 1) >> (8 * i));
    webp.at(27 + i) = static_cast<std::uint8_t>((height - 1) >> (8 * i));
  }
  return webp;
}

// A simple-format lossless WebP (no VP8X chunk) whose bitstream header states another size.
Bytes lossless_webp_with_size(Bytes webp, std::uint32_t width, std::uint32_t height) {
  if (std::memcmp(webp.data() + 12, "VP8L", 4) != 0 || webp.at(20) != 0x2F) {
    throw std::runtime_error("no simple lossless WebP");
  }
  const std::uint32_t flags = le32(webp, 21) & 0xF0000000u;
  put_le32(webp, 21, ((width - 1) & 0x3FFF) | ((height - 1) & 0x3FFF) << 14 | flags);
  return webp;
}

// A PNG whose first chunk after the header declares 1.6 GB of `type` data that never comes.
Bytes png_with_huge_chunk(const Bytes& png, std::string_view type) {
  Bytes out(png.begin(), png.begin() + 33);  // signature and IHDR
  out.resize(out.size() + 4);
  put_be32(out, 33, 0x60000000);
  out.insert(out.end(), type.begin(), type.end());
  const std::string_view start = "MM\0*\0\0\0\x08\0\0";
  out.insert(out.end(), start.begin(), start.end());
  return out;
}

// A GIF whose small first frame is followed by `count` - 1 frames of width x height, each the
// same highly compressed data: about a megabyte that decompresses to billions of pixels.
Bytes gif_with_many_large_frames(int count, int width, int height) {
  const Bytes first = make_blank_gif(64, 64, {{64, 64}});
  Bytes gif = make_blank_gif(64, 64, {{64, 64}, {width, height}});
  // Both files agree up to the first one's trailer; what follows is the large frame.
  const Bytes frame(gif.begin() + static_cast<std::ptrdiff_t>(first.size() - 1), gif.end() - 1);
  gif.pop_back();
  for (int i = 2; i < count; ++i) gif.insert(gif.end(), frame.begin(), frame.end());
  gif.push_back(0x3B);
  return gif;
}

// Huffman-coded bits of one JPEG scan, with a zero byte stuffed behind every 0xFF.
class ScanBits {
 public:
  void put(std::uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      byte_ = static_cast<std::uint8_t>(byte_ << 1 | (value >> i & 1));
      if (++filled_ < 8) continue;
      out_.push_back(byte_);
      if (byte_ == 0xFF) out_.push_back(0);
      byte_ = 0;
      filled_ = 0;
    }
  }
  // Pads the last byte with one bits, as the format asks.
  Bytes finish() {
    if (filled_ > 0) put((1u << (8 - filled_)) - 1, 8 - filled_);
    return std::move(out_);
  }

 private:
  Bytes out_;
  std::uint8_t byte_ = 0;
  int filled_ = 0;
};

void put_jpeg_segment(Bytes& out, std::uint8_t marker, const Bytes& payload) {
  out.insert(out.end(), {0xFF, marker, static_cast<std::uint8_t>((payload.size() + 2) >> 8),
                         static_cast<std::uint8_t>(payload.size() + 2)});
  out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<CorruptFile> build() {
  const RgbaBuffer image = quadrants(32, 24);
  const Bytes png = make_png(image, {PngColor::Rgb, false, {}});
  const Bytes jpeg = make_jpeg(image);
  const Bytes progressive_jpeg = make_jpeg(image, {JpegColor::Rgb, 90, true, {}});
  const Bytes gif = make_gif(32, 24, {{image, 0, 0, false}});
  const Bytes webp = make_webp(test_pattern(32, 24, true), {false, 80, {}});
  const Bytes webp_lossless = make_webp(image, {true, 80, {}});
  const Bytes tiff = make_tiff(image, {TiffColor::Rgb8, 0, false, false, false, 5});
  const Bytes bmp = make_bmp(image);
  const Bytes svg = text(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="24"><rect width="16" height="12" fill="red"/></svg>)");
  const std::size_t idat = png_chunk(png, "IDAT");
  const std::string not_determined =
      std::string(msg::kFailedPrefix) + "The image format could not be determined";
  const std::string not_a_jpeg =
      std::string(msg::kFailedPrefix) + "Not a JPEG file: starts with 0xff 0x27";
  const std::string avif_unsupported(msg::kNoDecoder);

  std::vector<CorruptFile> cases = {
      // Nothing at all: the extension alone decides who fails.
      {"empty.png", {}, kDamaged, kDamaged},
      {"empty.jpg", {}, kDamaged, kDamaged},
      {"empty.gif", {}, kDamaged, kDamaged},
      {"empty.webp", {}, kDamaged, kDamaged},
      {"empty.tif", {}, kDamaged, kDamaged},
      {"empty.bmp", {}, kDamaged, kDamaged},
      {"empty.heic", {}, kUnrecognized, kUnrecognized},
      {"empty.svg", {}, kCorrupt, kCorrupt},
      {"empty.avif", {}, avif_unsupported, avif_unsupported},
      {"empty.xyz", {}, not_determined, not_determined},

      // Cut short: in the header, or in the pixel data behind an intact header.
      {"png-cut-in-header.png", cut(png, 20), kDamaged, kDamaged},
      {"png-cut-in-pixels.png", cut(png, idat + 20), kDamaged, std::nullopt},
      {"jpeg-cut-in-header.jpg", cut(jpeg, 40), kDamaged, kDamaged},
      {"jpeg-cut-in-pixels.jpg", cut(jpeg, (jpeg_scan_data(jpeg) + jpeg.size()) / 2), kDamaged,
       std::nullopt},
      {"progressive-jpeg-cut-in-scans.jpg",
       cut(progressive_jpeg, (jpeg_scan_data(progressive_jpeg) + progressive_jpeg.size()) / 2),
       kDamaged, std::nullopt},
      {"gif-cut-in-header.gif", cut(gif, 9), kDamaged, kDamaged},
      {"gif-cut-in-pixels.gif", cut(gif, gif.size() - 12), kDamaged, std::nullopt},
      {"webp-cut-in-header.webp", cut(webp, 20), kDamaged, kDamaged},
      {"webp-cut-in-pixels.webp", cut(webp, webp.size() * 2 / 3), kDamaged, std::nullopt},
      {"tiff-cut-in-header.tif", cut(tiff, 6), kDamaged, kDamaged},
      {"tiff-cut-before-directory.tif", cut(tiff, tiff.size() - 20), kDamaged, kDamaged},
      {"bmp-cut-in-header.bmp", cut(bmp, 20), kDamaged, kDamaged},
      {"bmp-cut-in-pixels.bmp", cut(bmp, bmp.size() / 2), kDamaged, std::nullopt},
      {"svg-cut.svg", cut(svg, svg.size() / 2), kCorrupt, kCorrupt},
      {"svgz-cut.svg", cut(gzip(svg), 30), kCorrupt, kCorrupt},

      // Flipped bits: a checksum that no longer matches, a broken marker, a bad code size.
      {"png-flipped-header.png", flip(png, 18, 0x01), kDamaged, kDamaged},
      {"png-flipped-pixels.png", flip(png, idat + 10, 0x10), kDamaged, std::nullopt},
      {"jpeg-flipped-start.jpg", flip(jpeg, 1, 0xFF), not_a_jpeg, not_a_jpeg},
      {"jpeg-marker-in-pixels.jpg", jpeg_with_marker_in_scan(jpeg), kDamaged, std::nullopt},
      {"gif-flipped-code-size.gif", flip(gif, gif.size() - 20, 0xFF), kDamaged, std::nullopt},
      {"bmp-flipped-depth.bmp", flip(bmp, 28, 0x03), kUnrecognized, kUnrecognized},

      // Headers that lie about the size: zero, too large, or larger than the data.
      {"png-zero-width.png", png_with_size(png, 0, 24), kDamaged, kDamaged},
      {"png-huge.png", png_with_size(png, 16384, 16384), kTooLarge, kTooLarge},
      {"png-taller-than-data.png", png_with_size(png, 32, 5000), kDamaged, std::nullopt},
      {"jpeg-huge.jpg", jpeg_with_size(jpeg, 40000, 40000), kTooLarge, kTooLarge},
      {"gif-zero-screen.gif", gif_with_screen(gif, 0, 0), kCorrupt, kCorrupt},
      {"gif-huge-screen.gif", gif_with_screen(gif, 16384, 16384), kTooLarge, kTooLarge},
      {"webp-canvas-not-the-image.webp", webp_with_canvas(webp, 16384, 16384), kDamaged, kDamaged},
      {"webp-huge.webp", lossless_webp_with_size(webp_lossless, 16384, 16384), kTooLarge,
       kTooLarge},
      {"tiff-huge.tif", tiff_with_size(tiff, 100000, 100000), kTooLarge, kTooLarge},
      {"bmp-huge.bmp", bmp_with_size(bmp, 16384, 16384), kTooLarge, kTooLarge},
      {"tiff-strips-past-end.tif", tiff_with_strips_past_end(tiff), kDamaged, std::nullopt},
      {"bmp-taller-than-data.bmp", bmp_with_size(bmp, 32, 4000), kDamaged, std::nullopt},
      {"svg-huge.svg",
       text(R"(<svg xmlns="http://www.w3.org/2000/svg" width="20000" height="20000"/>)"), kTooLarge,
       kTooLarge},
      {"svg-zero-width.svg",
       text(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="10"/>)"), kCorrupt,
       kCorrupt},
  };

  // Bombs: a few hundred bytes to a megabyte that ask for gigabytes or billions of pixels.
  cases.push_back(
      {"png-exif-chunk-of-1.6-GB.png", png_with_huge_chunk(png, "eXIf"), kDamaged, kDamaged});
  cases.push_back(
      {"png-text-chunk-of-1.6-GB.png", png_with_huge_chunk(png, "iTXt"), kDamaged, kDamaged});
  // Drawn by the SVG renderer within its limits of memory and processor time, then refused: they
  // ask for minutes of processor time, where their canvases are given 13 and 38 s.
  for (const std::string side : {"16383", "8000"}) {
    cases.push_back(
        {"svg-turbulence-and-blur-on-" + side + ".svg",
         text(R"svg(<svg xmlns="http://www.w3.org/2000/svg" width=")svg" + side +
              R"svg(" height=")svg" + side +
              R"svg("><filter id="f"><feTurbulence baseFrequency="0.01" numOctaves="10"/>)svg"
              R"svg(<feGaussianBlur stdDeviation="50"/></filter>)svg"
              R"svg(<rect width="100%" height="100%" filter="url(#f)"/></svg>)svg"),
         std::string(msg::kSvgTakesTooLong), std::nullopt, kSvgRendererTime});
  }
  // 495 KB of end-of-band runs: 999 scans over 134 million pixels.
  cases.push_back({"jpeg-999-scans-over-11584x11584.jpg", jpeg_scan_bomb(11584, 999), kDamaged,
                   std::nullopt, kScanBombTime});
  // Decodes: its first frame is small, and its 150 frames of 3000 x 3000 are counted.
  cases.push_back({"gif-150-frames-of-3000x3000.gif", gif_with_many_large_frames(150, 3000, 3000),
                   std::nullopt, std::nullopt});

  namespace hf = heif_fixture;
  hf::Spec spec;
  spec.width = 32;
  spec.height = 24;
  const Bytes heic = hf::make(spec);
  const auto with_ispe = [&](std::uint32_t width, std::uint32_t height) {
    Bytes patched = heic;
    if (hf::replace_ispe(patched, 32, 24, width, height) == 0) {
      throw std::runtime_error("no ispe property in the HEIC fixture");
    }
    return patched;
  };
  cases.push_back({"heic-cut.heic", cut(heic, heic.size() / 2), kUnrecognized, kUnrecognized});
  cases.push_back({"heic-huge.heic", with_ispe(20000, 15000), kTooLarge, kTooLarge});
  // libheif builds a grid at the size of its own record, whatever the header says.
  cases.push_back({"heic-grid-larger-than-declared.heic", hf::with_grid_size(heic, 16500, 16500),
                   kUnrecognized, kUnrecognized});
  cases.push_back({"heic-grid-32000x32000-behind-32000x8000.heic",
                   hf::with_grid_size(with_ispe(32000, 8000), 32000, 32000), kUnrecognized,
                   kUnrecognized});
  cases.push_back({"heic-grid-16383x16383-behind-64x64.heic",
                   hf::with_grid_size(with_ispe(64, 64), 16383, 16383), kUnrecognized,
                   kUnrecognized});
  return cases;
}

}  // namespace

Bytes jpeg_scan_bomb(std::uint32_t side, int ac_scans) {
  const std::uint64_t blocks = std::uint64_t{(side + 7) / 8} * ((side + 7) / 8);
  const auto hi = static_cast<std::uint8_t>(side >> 8);
  const auto lo = static_cast<std::uint8_t>(side);
  Bytes out = {0xFF, 0xD8};
  Bytes quantisation(65, 1);
  quantisation[0] = 0;
  put_jpeg_segment(out, 0xDB, quantisation);
  put_jpeg_segment(out, 0xC2, {8, hi, lo, hi, lo, 1, 1, 0x11, 0});  // progressive, one component
  // DC table: one code, 0, for "no change".
  Bytes dc_table(18, 0);
  dc_table[1] = 1;
  put_jpeg_segment(out, 0xC4, dc_table);
  put_jpeg_segment(out, 0xDA, {1, 1, 0x00, 0, 0, 0});
  ScanBits dc;
  for (std::uint64_t b = 0; b < blocks; ++b) dc.put(0, 1);
  const Bytes dc_data = dc.finish();
  out.insert(out.end(), dc_data.begin(), dc_data.end());
  // AC table: the fifteen end-of-band runs EOB0..EOB14, four-bit codes 0..14 in that order.
  Bytes ac_table = {0x10};
  for (int length = 1; length <= 16; ++length) ac_table.push_back(length == 4 ? 15 : 0);
  for (std::uint8_t r = 0; r < 15; ++r) ac_table.push_back(static_cast<std::uint8_t>(r << 4));
  put_jpeg_segment(out, 0xC4, ac_table);
  // Every AC scan is the same: runs of at most 32,767 blocks until all are covered.
  ScanBits ac;
  for (std::uint64_t left = blocks; left > 0;) {
    const auto run = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 32767));
    const int r = std::bit_width(run) - 1;
    ac.put(static_cast<std::uint32_t>(r), 4);
    ac.put(run - (1u << r), r);
    left -= run;
  }
  const Bytes ac_data = ac.finish();
  for (int scan = 0; scan < ac_scans; ++scan) {
    put_jpeg_segment(out, 0xDA, {1, 1, 0x00, 1, 63, 0});
    out.insert(out.end(), ac_data.begin(), ac_data.end());
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

Bytes png_with_inflating_profile(std::uint32_t size, const Bytes& exif) {
  Bytes profile(size, 0);
  put_be32(profile, 0, size);
  for (std::size_t i = 0; i < 4; ++i) {
    profile.at(16 + i) = static_cast<std::uint8_t>("RGB "[i]);
    profile.at(36 + i) = static_cast<std::uint8_t>("acsp"[i]);
  }
  uLongf packed = compressBound(static_cast<uLong>(profile.size()));
  Bytes chunk = {0, 0, 0, 0, 'i', 'C', 'C', 'P', 'i', 'c', 'c', 0, 0};  // name "icc", zlib
  chunk.resize(13 + packed);
  if (compress2(chunk.data() + 13, &packed, profile.data(), profile.size(), 9) != Z_OK) {
    throw std::runtime_error("zlib refused the profile");
  }
  chunk.resize(13 + packed);
  put_be32(chunk, 0, static_cast<std::uint32_t>(chunk.size() - 8));
  const uLong crc =
      crc32(crc32(0L, Z_NULL, 0), chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
  chunk.resize(chunk.size() + 4);
  put_be32(chunk, chunk.size() - 4, static_cast<std::uint32_t>(crc));
  Bytes png = make_png(test_pattern(64, 64), {PngColor::Rgb, false, exif});
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // behind the signature and IHDR
  return png;
}

const std::vector<CorruptFile>& corrupt_corpus() {
  static const std::vector<CorruptFile> cases = build();
  return cases;
}

std::optional<std::string> make_special_file(SpecialFile kind, const std::string& path) {
  const int made = kind == SpecialFile::Pipe
                       ? ::mkfifo(path.c_str(), 0644)
                       : ::mknod(path.c_str(), S_IFCHR | 0644, ::makedev(1, 3));
  if (made == 0) return std::nullopt;
  return io_error_from_errno(errno).text;
}

}  // namespace kel::test
