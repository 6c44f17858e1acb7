/*
 * Builds small images in memory and encodes them as PNG, JPEG, GIF, WebP, TIFF and BMP bytes, plus
 * an EXIF block and gzip output, for tests to embed or feed to decoders. The pattern functions
 * fill an RgbaBuffer with four bytes per pixel, row by row with no padding. Each make_ function
 * reads that buffer through pixel() or palette_of(), converts it to the sample layout its options
 * ask for and hands it to the format's library; the library's output lands in a byte vector
 * through a write callback, a memory destination or the MemoryFile callbacks. Errors from libpng
 * and libjpeg, and the failures the other writers test for, end the process through
 * fixture_failed, so those paths return finished bytes or nothing. Palette-based writers abort
 * when an image holds more distinct colours than their table allows.
 */
#include "support/image_fixtures.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

namespace kel::test {
namespace {

// Prints the reason and aborts. It serves as libpng's error callback and as the end of the libjpeg
// error exit, so neither library returns from an error and no setjmp recovery is needed.
[[noreturn]] void fixture_failed(const std::string& what) {
  std::fprintf(stderr, "image fixture failed: %s\n", what.c_str());
  std::abort();
}

// Rows are width pixels long with no padding, so (2, 1) in a 4-wide image starts at byte (1*4+2)*4
// = 24. There is no bounds check; callers keep x and y inside the image.
const std::uint8_t* pixel(const RgbaBuffer& image, std::size_t x, std::size_t y) {
  return image.pixels.data() + (y * image.width + x) * 4;
}

using Rgba = std::array<std::uint8_t, 4>;

// Distinct colours in first-seen order, and each pixel's index.
struct Palette {
  std::vector<Rgba> colours;
  // One index per pixel in row-major order; a uint8 suffices because callers cap the palette at
  // 256 colours.
  std::vector<std::uint8_t> indices;
};

// Walks pixels in row-major order and gives each new RGBA value the next index, so red, blue, red
// yields colours {red, blue} and indices {0, 1, 0}. Alpha counts towards distinctness, so equal
// RGB with different alpha makes two entries. Aborts when a new colour would exceed max_colours.
Palette palette_of(const RgbaBuffer& image, std::size_t max_colours) {
  Palette result;
  std::map<Rgba, std::uint8_t> seen;
  const std::size_t count = std::size_t{image.width} * image.height;
  for (std::size_t i = 0; i < count; ++i) {
    Rgba c;
    std::memcpy(c.data(), image.pixels.data() + i * 4, 4);
    // The entry is inserted before the limit check, but the abort on overflow means that extra
    // entry is never used.
    auto [it, added] = seen.try_emplace(c, static_cast<std::uint8_t>(result.colours.size()));
    if (added) {
      if (result.colours.size() == max_colours) fixture_failed("too many colours for a palette");
      result.colours.push_back(c);
    }
    result.indices.push_back(it->second);
  }
  return result;
}

// High byte first, as PNG 16-bit samples and big-endian EXIF need.
void put_be16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

// --- PNG ---

void png_write(png_structp png, png_bytep data, std::size_t length) {
  // libpng hands over the vector given to png_set_write_fn, and each chunk of output is appended
  // as it is produced.
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}
// Nothing to flush: the output already sits in memory.
void png_flush(png_structp) {}
[[noreturn]] void png_fixture_error(png_structp, png_const_charp text) {
  fixture_failed(text);
}

// --- JPEG ---

[[noreturn]] void jpeg_fixture_error(j_common_ptr cinfo) {
  // The buffer has the size libjpeg guarantees for a formatted message, and the message text
  // becomes the abort reason.
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  fixture_failed(text);
}

// --- GIF ---

int gif_write(GifFileType* gif, const GifByteType* data, int length) {
  // UserData is the vector given to EGifOpen; returning length tells giflib every byte was taken.
  auto* out = static_cast<std::vector<std::uint8_t>*>(gif->UserData);
  out->insert(out->end(), data, data + length);
  return length;
}

// --- TIFF ---

struct MemoryFile {
  // Grows as libtiff writes. Seeks can move position back, so a later write overwrites earlier
  // bytes in place.
  std::vector<std::uint8_t> bytes;
  std::size_t position = 0;
};

// Copies at most what lies between position and the end. A position past the end gives zero bytes
// instead of reading out of range.
tmsize_t mem_read(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::size_t n = std::min<std::size_t>(
      static_cast<std::size_t>(size), f->bytes.size() - std::min(f->position, f->bytes.size()));
  std::memcpy(buffer, f->bytes.data() + f->position, n);
  f->position += n;
  return static_cast<tmsize_t>(n);
}
// Writes at the current position and enlarges the vector only when the write runs past the end.
tmsize_t mem_write(thandle_t h, void* buffer, tmsize_t size) {
  auto* f = static_cast<MemoryFile*>(h);
  const std::size_t n = static_cast<std::size_t>(size);
  if (f->position + n > f->bytes.size()) f->bytes.resize(f->position + n);
  std::memcpy(f->bytes.data() + f->position, buffer, n);
  f->position += n;
  return size;
}
// Any whence other than SEEK_CUR or SEEK_END counts from zero. The new position is returned.
toff_t mem_seek(thandle_t h, toff_t offset, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  std::int64_t base = whence == SEEK_CUR   ? static_cast<std::int64_t>(f->position)
                      : whence == SEEK_END ? static_cast<std::int64_t>(f->bytes.size())
                                           : 0;
  f->position = static_cast<std::size_t>(base + static_cast<std::int64_t>(offset));
  return f->position;
}
// Closing does nothing, so the bytes stay in MemoryFile for make_tiff to return.
int mem_close(thandle_t) {
  return 0;
}
toff_t mem_size(thandle_t h) {
  return static_cast<MemoryFile*>(h)->bytes.size();
}
// Returning 0 reports that the file cannot be mapped, so libtiff reads through mem_read instead.
int mem_map(thandle_t, void**, toff_t*) {
  return 0;
}
void mem_unmap(thandle_t, void*, toff_t) {}

}  // namespace

// Each channel wraps modulo 256 through the cast, so neighbouring pixels differ in every channel:
// at x = 7, red is 7*40+7 = 287, stored as 31. With alpha, values run from 255 at (0,0) down to 56
// (255 - 199), repeating as (x+y)*23 passes multiples of 200. Without alpha, every pixel is
// opaque.
RgbaBuffer test_pattern(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 0)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 40 + 7);
      p[1] = static_cast<std::uint8_t>(y * 40 + 13);
      p[2] = static_cast<std::uint8_t>(x * 11 + y * 29 + 3);
      p[3] = with_alpha ? static_cast<std::uint8_t>(255 - ((x + y) * 23) % 200) : 255;
    }
  }
  return image;
}

// The buffer starts at 255, so alpha stays opaque. Red rises with x and green with y as
// v*255/size, never reaching 255 for sizes over 1: width 4 gives reds 0, 63, 127 and 191. Blue is
// constant.
RgbaBuffer gradient(std::uint32_t width, std::uint32_t height, std::uint8_t blue) {
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 255)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = image.pixels.data() + (std::size_t{y} * width + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 255 / width);
      p[1] = static_cast<std::uint8_t>(y * 255 / height);
      p[2] = blue;
    }
  }
  return image;
}

// Top-left is red, top-right green, bottom-left blue and bottom-right white, all opaque. The split
// is at width/2 and height/2, so an odd size gives the extra column or row to the right or bottom
// half: width 5 puts x = 2..4 on the right.
RgbaBuffer quadrants(std::uint32_t width, std::uint32_t height) {
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 0)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const bool right = x >= width / 2;
      const bool bottom = y >= height / 2;
      Rgba c = !bottom ? (right ? Rgba{0, 255, 0, 255} : Rgba{255, 0, 0, 255})
                       : (right ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 255, 255});
      std::memcpy(image.pixels.data() + (std::size_t{y} * width + x) * 4, c.data(), 4);
    }
  }
  return image;
}

// Builds a TIFF-structured block: byte-order mark, 42, offset 8 to IFD0, then 12-byte entries
// (tag, type, count, value) and a zero next-IFD offset. Orientation 0 leaves the orientation entry
// out; otherwise the block is 8 + 2 + 2*12 + 4 = 38 bytes. Entries keep ascending tag order, Make
// before Orientation.
std::vector<std::uint8_t> make_exif(int orientation, bool big_endian) {
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint16_t v) {
    if (big_endian) {
      put_be16(out, v);
    } else {
      out.push_back(static_cast<std::uint8_t>(v));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
  };
  // Emits the two 16-bit halves in the block's byte order, high half first for big-endian.
  auto u32 = [&](std::uint32_t v) {
    if (big_endian) {
      u16(static_cast<std::uint16_t>(v >> 16));
      u16(static_cast<std::uint16_t>(v));
    } else {
      u16(static_cast<std::uint16_t>(v));
      u16(static_cast<std::uint16_t>(v >> 16));
    }
  };
  out.push_back(big_endian ? 'M' : 'I');
  out.push_back(big_endian ? 'M' : 'I');
  u16(42);
  u32(8);  // IFD0 right after the header
  const std::uint16_t entries = orientation != 0 ? 2 : 1;
  u16(entries);
  u16(0x010F);  // Make, ASCII, 4 bytes stored in the entry
  u16(2);
  u32(4);
  out.insert(out.end(), {'K', 'e', 'l', 0});
  if (orientation != 0) {
    u16(0x0112);
    u16(3);  // SHORT
    u32(1);
    // A SHORT occupies the first two bytes of the four-byte value field; the two bytes after it
    // are zero padding.
    u16(static_cast<std::uint16_t>(orientation));
    u16(0);
  }
  u32(0);  // no next IFD
  return out;
}

// Chooses the IHDR colour type and depth from options.color, adds palette, transparency and EXIF
// chunks, then converts each buffer row into that type's sample layout. Grey variants take the red
// channel only.
std::vector<std::uint8_t> make_png(const RgbaBuffer& image, const PngOptions& options) {
  std::vector<std::uint8_t> out;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fixture_error, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, png_write, png_flush);

  int color_type = PNG_COLOR_TYPE_RGBA;
  int depth = 8;
  switch (options.color) {
    case PngColor::Grey:
      color_type = PNG_COLOR_TYPE_GRAY;
      break;
    case PngColor::Grey2:
      color_type = PNG_COLOR_TYPE_GRAY, depth = 2;
      break;
    case PngColor::GreyAlpha:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA;
      break;
    case PngColor::Rgb:
    case PngColor::RgbTrns:
      color_type = PNG_COLOR_TYPE_RGB;
      break;
    case PngColor::Rgba:
      break;
    case PngColor::Palette:
    case PngColor::PaletteTrns:
      color_type = PNG_COLOR_TYPE_PALETTE;
      break;
    case PngColor::Grey16:
      color_type = PNG_COLOR_TYPE_GRAY, depth = 16;
      break;
    case PngColor::GreyAlpha16:
      color_type = PNG_COLOR_TYPE_GRAY_ALPHA, depth = 16;
      break;
    case PngColor::Rgb16:
      color_type = PNG_COLOR_TYPE_RGB, depth = 16;
      break;
    case PngColor::Rgba16:
      depth = 16;
      break;
  }
  // Interlacing is only declared here; png_write_image produces the Adam7 passes from the full
  // rows built below.
  png_set_IHDR(png, info, image.width, image.height, depth, color_type,
               options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

  Palette palette;
  // PaletteTrns adds a tRNS entry per palette colour carrying its alpha, while Palette drops alpha
  // entirely.
  if (color_type == PNG_COLOR_TYPE_PALETTE) {
    palette = palette_of(image, 256);
    std::vector<png_color> entries;
    std::vector<png_byte> alphas;
    for (const Rgba& c : palette.colours) {
      entries.push_back(png_color{c[0], c[1], c[2]});
      alphas.push_back(c[3]);
    }
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    if (options.color == PngColor::PaletteTrns) {
      png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
    }
  }
  // Key transparency: the RGB of pixel (0,0) marks every pixel of that exact colour as transparent
  // to a decoder that honours tRNS. The key stays 8-bit because RgbTrns keeps depth 8.
  if (options.color == PngColor::RgbTrns) {
    png_color_16 key{};
    key.red = pixel(image, 0, 0)[0];
    key.green = pixel(image, 0, 0)[1];
    key.blue = pixel(image, 0, 0)[2];
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (!options.exif.empty()) {
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(options.exif.size()),
                   const_cast<png_bytep>(options.exif.data()));
  }
  // The info chunks must be written after all the set calls above, so that they come before the
  // image data.
  png_write_info(png, info);

  // Every row is built first because png_write_image takes the whole image in one call.
  std::vector<std::vector<std::uint8_t>> rows(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    std::vector<std::uint8_t>& row = rows[y];
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = pixel(image, x, y);
      auto sample = [&](std::uint8_t v) {
        // Scaling by 257 maps 0 and 255 to 0 and 65535, and put_be16 stores the result big-endian.
        if (depth == 16) {
          put_be16(row, static_cast<std::uint16_t>(v * 257));
        } else {
          row.push_back(v);
        }
      };
      switch (color_type) {
        case PNG_COLOR_TYPE_GRAY:
          // Two-bit grey packs four pixels per byte, first pixel in the top bits, keeping red's
          // top two bits: x = 5 goes to shift 6 - 2*1 = 4. A new zero byte starts at every fourth
          // pixel, so a row's trailing partial byte is zero-padded.
          if (depth == 2) {
            if (x % 4 == 0) row.push_back(0);
            row.back() |= static_cast<std::uint8_t>((p[0] >> 6) << (6 - 2 * (x % 4)));
          } else {
            sample(p[0]);
          }
          break;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          sample(p[0]), sample(p[3]);
          break;
        case PNG_COLOR_TYPE_RGB:
          sample(p[0]), sample(p[1]), sample(p[2]);
          break;
        case PNG_COLOR_TYPE_PALETTE:
          row.push_back(palette.indices[std::size_t{y} * image.width + x]);
          break;
        // The remaining type is RGBA, four samples per pixel.
        default:
          sample(p[0]), sample(p[1]), sample(p[2]), sample(p[3]);
          break;
      }
    }
  }
  std::vector<png_bytep> row_pointers;
  for (auto& row : rows) row_pointers.push_back(row.data());
  png_write_image(png, row_pointers.data());
  // Writes the trailing chunks. Destroying the structs afterwards frees libpng's state, while out
  // keeps the bytes.
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Encodes through libjpeg into a memory buffer. The input colour space and component count are set
// before jpeg_set_defaults because the defaults depend on them. Quality, colour-space overrides,
// progression and a custom scan script come after.
std::vector<std::uint8_t> make_jpeg(const RgbaBuffer& image, const JpegOptions& options) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  err.error_exit = jpeg_fixture_error;
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = image.width;
  cinfo.image_height = image.height;
  const bool grey = options.color == JpegColor::Grey;
  const bool rgb = options.color == JpegColor::Rgb;
  cinfo.input_components = grey ? 1 : rgb ? 3 : 4;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : rgb ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  // Ycck keeps four-component input but has the library store it as YCCK.
  if (options.color == JpegColor::Ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  // CmykPlain writes the file without an Adobe marker.
  if (options.color == JpegColor::CmykPlain) cinfo.write_Adobe_marker = FALSE;
  if (options.progressive) jpeg_simple_progression(&cinfo);
  // grey_scans describes scans over component 0 only; when non-empty it replaces any script set by
  // jpeg_simple_progression. cinfo.scan_info points into this vector, which stays alive until
  // compression finishes.
  std::vector<jpeg_scan_info> script;
  for (const JpegScan& scan : options.grey_scans) {
    jpeg_scan_info info{};
    info.comps_in_scan = 1;
    info.component_index[0] = 0;
    info.Ss = scan.start;
    info.Se = scan.end;
    info.Ah = scan.high_bit;
    info.Al = scan.low_bit;
    script.push_back(info);
  }
  if (!script.empty()) {
    cinfo.scan_info = script.data();
    cinfo.num_scans = static_cast<int>(script.size());
  }
  jpeg_start_compress(&cinfo, TRUE);
  // Markers must be written after jpeg_start_compress and before the first scanline, the only
  // window libjpeg allows. The APP1 payload is "Exif" with two zero bytes, then the EXIF block.
  if (!options.exif.empty()) {
    std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), options.exif.begin(), options.exif.end());
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, segment.data(), static_cast<unsigned>(segment.size()));
  }
  // Writes the same marker and payload count times, after any EXIF segment and before the ICC
  // profile.
  const JpegSegments& repeated = options.repeated;
  for (int i = 0; i < repeated.count; ++i) {
    jpeg_write_marker(&cinfo, repeated.marker, repeated.payload.data(),
                      static_cast<unsigned>(repeated.payload.size()));
  }
  // The profile is split across as many APP2 markers as its size needs.
  if (!options.icc.empty()) {
    jpeg_write_icc_profile(&cinfo, options.icc.data(), static_cast<unsigned>(options.icc.size()));
  }
  // For four components, plain CMYK stores ink as 255 minus the value, with black 0. Cmyk and Ycck
  // store each ink inverted, which gives back the RGB value itself, with black 255. For red 200,
  // plain writes 55 and inverted writes 200.
  const bool inverted = options.color == JpegColor::Cmyk || options.color == JpegColor::Ycck;
  // One row buffer sized for four components serves every colour mode.
  std::vector<std::uint8_t> row(std::size_t{image.width} * 4);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = pixel(image, x, cinfo.next_scanline);
      if (grey) {
        row[x] = p[0];
      } else if (rgb) {
        std::memcpy(&row[x * 3], p, 3);
      } else {
        for (int c = 0; c < 3; ++c) {
          const std::uint8_t ink = static_cast<std::uint8_t>(255 - p[c]);
          row[x * 4 + c] = inverted ? static_cast<std::uint8_t>(255 - ink) : ink;
        }
        row[x * 4 + 3] = inverted ? 255 : 0;  // no black ink
      }
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  // The buffer jpeg_mem_dest allocated is copied into a vector and released with free once
  // compression ends.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// Writes a GIF with a two-colour global map (black, white) and one frame per entry of frame_sizes.
// Each frame is placed at 0,0, has no local map and is filled with index 0. No giflib result is
// checked here.
std::vector<std::uint8_t> make_blank_gif(std::uint32_t screen_width, std::uint32_t screen_height,
                                         const std::vector<std::pair<int, int>>& frame_sizes) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  if (!gif) fixture_failed("EGifOpen");
  GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
  ColorMapObject* map = GifMakeMapObject(2, colours);
  // Colour resolution 1, background index 0, with the two-entry map.
  EGifPutScreenDesc(gif, static_cast<int>(screen_width), static_cast<int>(screen_height), 1, 0,
                    map);
  GifFreeMapObject(map);
  for (const auto& [width, height] : frame_sizes) {
    std::vector<GifPixelType> row(static_cast<std::size_t>(width), 0);
    EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr);
    for (int y = 0; y < height; ++y) EGifPutLine(gif, row.data(), width);
  }
  EGifCloseFile(gif, &error);
  return out;
}

// Writes a GIF89 file with no global map. Each frame gets its own local map of its opaque colours,
// a graphics control extension when any pixel is transparent, and its rows in plain or interlaced
// order. The frame at index damaged_frame gets LZW data that ends before any pixel; an index
// outside the frames damages none.
std::vector<std::uint8_t> make_gif(std::uint32_t screen_width, std::uint32_t screen_height,
                                   const std::vector<GifFrame>& frames, int damaged_frame) {
  std::vector<std::uint8_t> out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, gif_write, &error);
  if (!gif) fixture_failed("EGifOpen");
  // GIF89 is needed for the graphics control extension written below.
  EGifSetGifVersion(gif, true);
  if (EGifPutScreenDesc(gif, static_cast<int>(screen_width), static_cast<int>(screen_height), 8, 0,
                        nullptr) == GIF_ERROR) {
    fixture_failed("EGifPutScreenDesc");
  }
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const GifFrame& frame = frames[f];
    const RgbaBuffer& image = frame.image;
    // Colour 0 is reserved for transparency.
    std::vector<GifColorType> colours = {{0, 0, 0}};
    std::map<std::array<std::uint8_t, 3>, int> index_of;
    std::vector<GifPixelType> indices;
    bool transparent = false;
    for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
      const std::uint8_t* p = image.pixels.data() + i * 4;
      // Alpha under 128 counts as transparent and maps to index 0; every other pixel keeps its RGB
      // and loses its alpha.
      if (p[3] < 128) {
        transparent = true;
        indices.push_back(0);
        continue;
      }
      // Each new RGB takes the next index from 1 upwards, so opaque black gets its own index
      // instead of sharing 0.
      auto [it, added] = index_of.try_emplace({p[0], p[1], p[2]}, static_cast<int>(colours.size()));
      if (added) {
        if (colours.size() == 256) fixture_failed("too many colours for a GIF frame");
        colours.push_back({p[0], p[1], p[2]});
      }
      indices.push_back(static_cast<GifPixelType>(it->second));
    }
    // The table is the smallest power of two, at least 2, that holds every colour: index 0 plus
    // four colours gives 5, rounded up to 8. Unused slots are black.
    int table_size = 2;
    while (table_size < static_cast<int>(colours.size())) table_size *= 2;
    colours.resize(static_cast<std::size_t>(table_size), GifColorType{0, 0, 0});
    ColorMapObject* map = GifMakeMapObject(table_size, colours.data());
    if (transparent) {
      // Flag 0x01 sets only the transparency bit. The delay of 10 hundredths of a second is stored
      // low byte first, and the last byte names index 0 as transparent.
      const GifByteType control[4] = {0x01, 10, 0, 0};  // transparent index 0, 100 ms
      EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control);
    }
    if (EGifPutImageDesc(gif, static_cast<int>(frame.left), static_cast<int>(frame.top),
                         static_cast<int>(image.width), static_cast<int>(image.height),
                         frame.interlaced, map) == GIF_ERROR) {
      fixture_failed("EGifPutImageDesc");
    }
    GifFreeMapObject(map);
    // The code size is the smallest value of at least 2 with 2^size >= the table size, and codes
    // are size+1 bits packed low bits first. For a 4-entry table: clear 4, end 5, 3-bit codes,
    // packed 4 | 5<<3 = 44 in one byte. A 256-entry table needs 9-bit codes and 3 bytes, which fit
    // after the length byte in block.
    if (static_cast<int>(f) == damaged_frame) {
      // A clear code followed at once by the end code: the frame's pixels never come.
      int code_size = 2;
      while ((1 << code_size) < table_size) ++code_size;
      const std::uint32_t clear = 1u << code_size;
      const std::uint32_t bits = static_cast<std::uint32_t>(code_size) + 1;
      const std::uint32_t packed = clear | ((clear + 1) << bits);
      const std::uint32_t bytes = (2 * bits + 7) / 8;
      GifByteType block[4] = {static_cast<GifByteType>(bytes)};
      for (std::uint32_t i = 0; i < bytes; ++i)
        block[1 + i] = static_cast<GifByteType>(packed >> (8 * i));
      // block[0] is the sub-block length. EGifPutCodeNext with null closes the frame's data, and
      // continue skips writing pixel rows.
      EGifPutCode(gif, code_size, block);
      EGifPutCodeNext(gif, nullptr);
      continue;
    }
    std::vector<std::uint32_t> order;
    // Rows are fed pass by pass (every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
    // from 1): height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    if (frame.interlaced) {
      for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
        for (std::uint32_t y = start; y < image.height; y += step) order.push_back(y);
      }
    } else {
      for (std::uint32_t y = 0; y < image.height; ++y) order.push_back(y);
    }
    for (std::uint32_t y : order) {
      if (EGifPutLine(gif, indices.data() + std::size_t{y} * image.width,
                      static_cast<int>(image.width)) == GIF_ERROR) {
        fixture_failed("EGifPutLine");
      }
    }
  }
  if (EGifCloseFile(gif, &error) == GIF_ERROR) fixture_failed("EGifCloseFile");
  return out;
}

// Lossless mode always encodes RGBA. Lossy mode uses RGBA only when some pixel's alpha is below
// 255; otherwise it strips alpha and uses the RGB encoder. With EXIF, the result is rebuilt
// through WebPMux with an EXIF chunk added.
std::vector<std::uint8_t> make_webp(const RgbaBuffer& image, const WebpOptions& options) {
  std::uint8_t* encoded = nullptr;
  const int stride = static_cast<int>(image.width * 4);
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  bool alpha = false;
  // Starting at byte 3 and stepping by 4 visits every alpha sample.
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) alpha = alpha || image.pixels[i] != 255;
  std::size_t size = 0;
  if (options.lossless) {
    size = WebPEncodeLosslessRGBA(image.pixels.data(), w, h, stride, &encoded);
  } else if (alpha) {
    size = WebPEncodeRGBA(image.pixels.data(), w, h, stride, static_cast<float>(options.quality),
                          &encoded);
  } else {
    std::vector<std::uint8_t> rgb;
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
      rgb.insert(rgb.end(), image.pixels.begin() + static_cast<std::ptrdiff_t>(i),
                 image.pixels.begin() + static_cast<std::ptrdiff_t>(i) + 3);
    }
    size = WebPEncodeRGB(rgb.data(), w, h, w * 3, static_cast<float>(options.quality), &encoded);
  }
  // The simple encoders return a size of 0 on failure.
  if (size == 0) fixture_failed("WebPEncode");
  std::vector<std::uint8_t> out(encoded, encoded + size);
  WebPFree(encoded);
  if (options.exif.empty()) return out;

  const WebPData bitstream{out.data(), out.size()};
  // copy_data 1 makes the mux keep its own copies, so out can be overwritten with the assembled
  // file before WebPMuxDelete.
  WebPMux* mux = WebPMuxCreate(&bitstream, 1);
  const WebPData exif{options.exif.data(), options.exif.size()};
  if (!mux || WebPMuxSetChunk(mux, "EXIF", &exif, 1) != WEBP_MUX_OK) fixture_failed("WebPMux");
  WebPData assembled;
  WebPDataInit(&assembled);
  if (WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) fixture_failed("WebPMuxAssemble");
  out.assign(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return out;
}

// Every frame is encoded at the first frame's width and height and read as w*4 bytes per row, so
// frames are expected to share that size.
std::vector<std::uint8_t> make_animated_webp(const std::vector<RgbaBuffer>& frames) {
  if (frames.empty()) fixture_failed("no frames");
  const int w = static_cast<int>(frames[0].width);
  const int h = static_cast<int>(frames[0].height);
  WebPAnimEncoderOptions anim_options;
  WebPAnimEncoderOptionsInit(&anim_options);
  // allow_mixed 0 together with config.lossless 1 encodes every frame losslessly.
  anim_options.allow_mixed = 0;
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &anim_options);
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  int timestamp = 0;
  for (const RgbaBuffer& frame : frames) {
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.use_argb = 1;
    picture.width = w;
    picture.height = h;
    if (!WebPPictureImportRGBA(&picture, frame.pixels.data(), w * 4) ||
        !WebPAnimEncoderAdd(encoder, &picture, timestamp, &config)) {
      fixture_failed("WebPAnimEncoderAdd");
    }
    WebPPictureFree(&picture);
    // Frames start 100 ms apart: 0, 100, 200 and so on.
    timestamp += 100;
  }
  // The closing call with no picture flushes the encoder and gives the last frame a duration of
  // 100 ms.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!WebPAnimEncoderAssemble(encoder, &assembled)) fixture_failed("WebPAnimEncoderAssemble");
  std::vector<std::uint8_t> out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPAnimEncoderDelete(encoder);
  return out;
}

// Writes a TIFF through the MemoryFile callbacks; mode "wb" or "wl" picks big- or little-endian
// order. The colour mode sets samples per pixel, bits, sample format, photometric and alpha kind.
// Pixels then go out as 16x16 tiles or 2-row strips, plane by plane when planes are separate.
std::vector<std::uint8_t> make_tiff(const RgbaBuffer& image, const TiffOptions& options) {
  MemoryFile file;
  TIFF* tif = TIFFClientOpen("fixture", options.big_endian ? "wb" : "wl", &file, mem_read,
                             mem_write, mem_seek, mem_close, mem_size, mem_map, mem_unmap);
  if (!tif) fixture_failed("TIFFClientOpen");
  // Defaults are 8-bit unsigned RGB, which Rgb8 keeps unchanged.
  std::uint16_t samples = 3, bits = 8, photometric = PHOTOMETRIC_RGB;
  std::uint16_t format = SAMPLEFORMAT_UINT;
  std::uint16_t extra = 0;  // EXTRASAMPLE_* of the alpha sample, when there is one
  bool alpha = false;
  switch (options.color) {
    case TiffColor::Grey8:
      samples = 1, photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case TiffColor::GreyAlpha8:
      samples = 2, photometric = PHOTOMETRIC_MINISBLACK, alpha = true,
      extra = EXTRASAMPLE_UNASSALPHA;
      break;
    case TiffColor::Rgb8:
      break;
    case TiffColor::Rgba8:
      samples = 4, alpha = true, extra = EXTRASAMPLE_UNASSALPHA;
      break;
    case TiffColor::Rgba8Premultiplied:
      samples = 4, alpha = true, extra = EXTRASAMPLE_ASSOCALPHA;
      break;
    case TiffColor::Grey16:
      samples = 1, bits = 16, photometric = PHOTOMETRIC_MINISBLACK;
      break;
    case TiffColor::Rgb16:
      bits = 16;
      break;
    case TiffColor::Rgba16:
      samples = 4, bits = 16, alpha = true, extra = EXTRASAMPLE_UNASSALPHA;
      break;
    case TiffColor::RgbFloat:
      bits = 32, format = SAMPLEFORMAT_IEEEFP;
      break;
    case TiffColor::Palette8:
      samples = 1, photometric = PHOTOMETRIC_PALETTE;
      break;
    case TiffColor::Cmyk8:
      samples = 4, photometric = PHOTOMETRIC_SEPARATED;
      break;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, image.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, image.height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, options.compression);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG,
               options.separate_planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  // Orientation 0 leaves the tag out.
  if (options.orientation != 0) TIFFSetField(tif, TIFFTAG_ORIENTATION, options.orientation);
  // One extra sample, the last one, marked as unassociated or premultiplied alpha.
  if (alpha) TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  if (options.color == TiffColor::Cmyk8) TIFFSetField(tif, TIFFTAG_INKSET, INKSET_CMYK);

  Palette palette;
  // The colour map holds 256 entries per channel for 8-bit indices. Colours scale by 257 to 16
  // bits, and unused entries stay zero.
  if (options.color == TiffColor::Palette8) {
    palette = palette_of(image, 256);
    std::vector<std::uint16_t> r(256), g(256), b(256);
    for (std::size_t i = 0; i < palette.colours.size(); ++i) {
      r[i] = static_cast<std::uint16_t>(palette.colours[i][0] * 257);
      g[i] = static_cast<std::uint16_t>(palette.colours[i][1] * 257);
      b[i] = static_cast<std::uint16_t>(palette.colours[i][2] * 257);
    }
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
  }

  // Samples of pixel (x, y) in file order, each as 8-bit source value.
  auto sample_values = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = pixel(image, x, y);
    std::vector<std::uint8_t> v;
    switch (options.color) {
      case TiffColor::Grey8:
      case TiffColor::Grey16:
        v = {p[0]};
        break;
      case TiffColor::GreyAlpha8:
        v = {p[0], p[3]};
        break;
      case TiffColor::Rgba8:
      case TiffColor::Rgba16:
        v = {p[0], p[1], p[2], p[3]};
        break;
      case TiffColor::Rgba8Premultiplied:
        // Premultiplies with rounding: c 200 and a 128 give (25600+127)/255 = 100.
        v = {static_cast<std::uint8_t>((p[0] * p[3] + 127) / 255),
             static_cast<std::uint8_t>((p[1] * p[3] + 127) / 255),
             static_cast<std::uint8_t>((p[2] * p[3] + 127) / 255), p[3]};
        break;
      case TiffColor::Palette8:
        v = {palette.indices[std::size_t{y} * image.width + x]};
        break;
      case TiffColor::Cmyk8:
        // Inks are 255 minus RGB, with no black.
        v = {static_cast<std::uint8_t>(255 - p[0]), static_cast<std::uint8_t>(255 - p[1]),
             static_cast<std::uint8_t>(255 - p[2]), 0};
        break;
      default:
        v = {p[0], p[1], p[2]};
        break;
    }
    return v;
  };
  // 16-bit samples widen by 257. 32-bit floats hold v/255, so 255 becomes 1.0. Both are copied in
  // host byte order.
  auto encode = [&](std::uint8_t v, std::vector<std::uint8_t>& out) {
    if (bits == 8) {
      out.push_back(v);
    } else if (bits == 16) {
      const std::uint16_t wide = static_cast<std::uint16_t>(v * 257);
      const auto* b = reinterpret_cast<const std::uint8_t*>(&wide);
      out.insert(out.end(), b, b + 2);  // libtiff swaps native samples itself
    } else {
      const float f = static_cast<float>(v) / 255.0f;
      const auto* b = reinterpret_cast<const std::uint8_t*>(&f);
      out.insert(out.end(), b, b + 4);
    }
  };
  // The samples of a rectangle: all samples interleaved, or those of one plane.
  auto region = [&](std::uint32_t x0, std::uint32_t y0, std::uint32_t w, std::uint32_t h,
                    int plane) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = y0; y < y0 + h; ++y) {
      for (std::uint32_t x = x0; x < x0 + w; ++x) {
        // Positions outside the image produce zero samples, which fill the part of an edge tile
        // past the right or bottom border: one zero per pixel for a single plane,
        // samples-per-pixel zeros otherwise.
        if (x >= image.width || y >= image.height) {
          for (int s = 0; s < (plane < 0 ? samples : 1); ++s) encode(0, out);
          continue;
        }
        const auto v = sample_values(x, y);
        if (plane < 0) {
          for (std::uint8_t s : v) encode(s, out);
        } else {
          encode(v[static_cast<std::size_t>(plane)], out);
        }
      }
    }
    return out;
  };
  // With separate planes, each plane is written in full before the next; contiguous data goes
  // through plane 0 only.
  const int planes = options.separate_planes ? samples : 1;
  if (options.tiled) {
    // Tile dimensions are set before the first TIFFWriteTile and are multiples of 16 as TIFF
    // requires. Tiles are always full 16x16: a 20x20 image writes four tiles, the right and bottom
    // ones padded by region.
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < image.height; y += 16) {
        for (std::uint32_t x = 0; x < image.width; x += 16) {
          auto tile = region(x, y, 16, 16, options.separate_planes ? plane : -1);
          if (TIFFWriteTile(tif, tile.data(), x, y, 0, static_cast<std::uint16_t>(plane)) < 0) {
            fixture_failed("TIFFWriteTile");
          }
        }
      }
    }
  } else {
    // Strips hold two rows, and the last may hold one: height 5 gives strips at y = 0, 2 and 4
    // with 2, 2 and 1 rows. TIFFComputeStrip turns row and plane into a strip number, counting all
    // of plane 0's strips before plane 1's.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 2u);
    for (int plane = 0; plane < planes; ++plane) {
      for (std::uint32_t y = 0; y < image.height; y += 2) {
        const std::uint32_t rows = std::min(2u, image.height - y);
        auto strip = region(0, y, image.width, rows, options.separate_planes ? plane : -1);
        if (TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, static_cast<std::uint16_t>(plane)),
                                  strip.data(), static_cast<tmsize_t>(strip.size())) < 0) {
          fixture_failed("TIFFWriteEncodedStrip");
        }
      }
    }
  }
  // Closing writes the directory through the callbacks, so file.bytes is complete only after this
  // call.
  TIFFClose(tif);
  return file.bytes;
}

// Writes an uncompressed BMP: 24-bit with a 40-byte info header, or, with alpha, 32-bit with a
// 124-byte header and bitfield masks.
std::vector<std::uint8_t> make_bmp(const RgbaBuffer& image, bool with_alpha) {
  const std::uint32_t header = with_alpha ? 124 : 40;
  const std::uint32_t bpp = with_alpha ? 32 : 24;
  // Rows pad to a multiple of 4 bytes: width 5 at 24 bits gives (120+31)/32*4 = 16 bytes, 15 of
  // pixels and one zero.
  const std::uint32_t stride = (image.width * bpp + 31) / 32 * 4;
  const std::uint32_t data_offset = 14 + header;
  std::vector<std::uint8_t> out;
  auto u16 = [&](std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out.push_back('B');
  out.push_back('M');
  // File size, one zero u32 for the reserved fields, then the pixel data offset past the 14-byte
  // file header and the info header.
  u32(data_offset + stride * image.height);
  u32(0);
  u32(data_offset);
  u32(header);
  u32(image.width);
  // A positive height makes rows run bottom-up, which the loop below follows.
  u32(image.height);
  u16(1);
  u16(bpp);
  u32(with_alpha ? 3 : 0);  // BI_BITFIELDS : BI_RGB
  u32(stride * image.height);
  // Horizontal and vertical resolution fields, then two colour counts of zero.
  u32(2835);
  u32(2835);
  u32(0);
  u32(0);
  if (with_alpha) {
    // The red, green, blue and alpha masks match the B, G, R, A byte order in which each pixel is
    // written.
    u32(0x00FF0000);
    u32(0x0000FF00);
    u32(0x000000FF);
    u32(0xFF000000);
    // 56 header bytes are written at this point (40 plus four masks); the remaining 68 are zeros.
    out.resize(out.size() + (header - 56), 0);  // colour space and the rest of the V5 header
  }
  for (std::uint32_t r = 0; r < image.height; ++r) {
    // The first row written is the image's bottom row.
    const std::uint32_t y = image.height - 1 - r;
    const std::size_t row_start = out.size();
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const std::uint8_t* p = pixel(image, x, y);
      out.insert(out.end(), {p[2], p[1], p[0]});
      if (with_alpha) out.push_back(p[3]);
    }
    // Resizing to stride pads the row with zeros.
    out.resize(row_start + stride, 0);
  }
  return out;
}

// Compresses at level 9 with a gzip wrapper, selected by adding 16 to MAX_WBITS. The output buffer
// is sized from deflateBound with margin so one Z_FINISH call produces the whole stream, then
// trimmed to total_out.
std::vector<std::uint8_t> gzip(const std::vector<std::uint8_t>& data) {
  z_stream stream{};
  deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&stream, data.size()) + 32);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

}  // namespace kel::test
