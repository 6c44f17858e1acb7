/*
 * Builds small in-memory image files for the decoder tests. png, jpeg and gif each drive their
 * library's encoder and collect its output into a byte vector, through a write callback or a
 * memory destination. png_with_broken_pixels uses append_chunk to assemble a PNG by hand instead.
 * Pixel colours come from a PixelFn, which is called once per pixel with its coordinates. Because
 * of this, a test can describe an image as a function and later sample the same function to
 * predict the decoded colours.
 */
#pragma once
// Small PNG, JPEG and GIF files made with libpng, libjpeg and giflib, for the decoding and
// probing tests.
#include <gif_lib.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string_view>
#include <vector>

// jpeglib.h needs FILE and size_t declared first.
#include <jpeglib.h>

namespace kel::test::decode_fixtures {

using Bytes = std::vector<std::uint8_t>;

// One colour with 8 bits per channel. Encoders that store fewer channels take a prefix of r, g, b,
// a.
struct Rgba {
  std::uint8_t r, g, b, a;
};
using PixelFn = std::function<Rgba(std::uint32_t x, std::uint32_t y)>;

// Default pixel source; it ignores its coordinates and gives the same opaque mid grey everywhere.
inline Rgba flat_grey(std::uint32_t, std::uint32_t) {
  return {128, 128, 128, 255};
}

// Four flat quadrants, far enough apart to survive JPEG coding.
inline PixelFn quadrants(std::uint32_t width, std::uint32_t height) {
  // Width and height are captured by value, so the function stays valid after quadrants returns.
  // The split uses integer halves: for width 48, columns 0–23 are left and 24–47 are right. For
  // width 5, the split is at x >= 2, so the right half gets the extra column.
  return [=](std::uint32_t x, std::uint32_t y) -> Rgba {
    const bool right = x >= width / 2;
    const bool bottom = y >= height / 2;
    if (!right && !bottom) return {220, 30, 30, 255};
    if (right && !bottom) return {30, 200, 30, 255};
    if (!right && bottom) return {30, 30, 220, 255};
    return {230, 230, 40, 255};
  };
}

enum class PngKind { Grey, Rgb, Rgba };

inline Bytes png(std::uint32_t width, std::uint32_t height, PngKind kind,
                 const PixelFn& pixel = flat_grey) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by longjmp back to this point. The structs are destroyed here and a
  // runtime_error is thrown.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("libpng write failed");
  }
  // The lambda has no captures, so it converts to libpng's C write callback. It appends each block
  // to the Bytes passed as the io pointer. No flush callback is given.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* bytes = static_cast<Bytes*>(png_get_io_ptr(p));
        bytes->insert(bytes->end(), data, data + n);
      },
      nullptr);
  const int colour = kind == PngKind::Grey  ? PNG_COLOR_TYPE_GRAY
                     : kind == PngKind::Rgb ? PNG_COLOR_TYPE_RGB
                                            : PNG_COLOR_TYPE_RGBA;
  // Channels taken from each Rgba: Grey keeps only r, Rgb drops a, and Rgba keeps all four. A grey
  // PNG's level is therefore the pixel's red value.
  const int channels = kind == PngKind::Grey ? 1 : kind == PngKind::Rgb ? 3 : 4;
  png_set_IHDR(png, info, width, height, 8, colour, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // One row buffer is reused for every scanline. width is widened to size_t before the multiply.
  std::vector<std::uint8_t> row(std::size_t{width} * channels);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      const Rgba c = pixel(x, y);
      const std::array<std::uint8_t, 4> all = {c.r, c.g, c.b, c.a};
      // For Grey with pixel {100, 0, 0, 0}, only the 100 is stored.
      for (int i = 0; i < channels; ++i) row[x * channels + i] = all[i];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Writes the data length as 4 big-endian bytes, then the type letters, the data, and a CRC-32. The
// CRC covers the type and data but not the length, which is why type_at is recorded before the
// type goes in.
inline void append_chunk(Bytes& out, std::string_view type, const Bytes& data) {
  const auto put32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
      out.push_back(static_cast<std::uint8_t>(v >> shift));
  };
  put32(static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  put32(static_cast<std::uint32_t>(
      crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

// A PNG with a sound header but pixel data that is not a zlib stream: headers read, pixels do
// not.
inline Bytes png_with_broken_pixels(std::uint32_t width, std::uint32_t height) {
  // The eight-byte PNG file signature.
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr;
  // Width, then height, each as 4 big-endian bytes.
  for (std::uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8)
      ihdr.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  append_chunk(out, "IHDR", ihdr);
  // No real pixels are stored, so any size can be claimed in a few bytes. The tests use this to
  // declare a 16384 × 16384 image.
  append_chunk(out, "IDAT", Bytes(64, 0xA5));
  append_chunk(out, "IEND", {});
  return out;
}

// A little-endian EXIF block whose IFD0 holds only the Orientation tag.
inline Bytes exif_orientation_block(int orientation) {
  // Only the low byte of orientation is stored. The SHORT value takes the first two of the four
  // value bytes, little-endian.
  Bytes b = {'E',
             'x',
             'i',
             'f',
             0,
             0,
             'I',
             'I',
             42,
             0,
             8,
             0,
             0,
             0,  // header, IFD0 at 8
             1,
             0,  // one entry
             0x12,
             0x01,
             3,
             0,
             1,
             0,
             0,
             0,  // Orientation, SHORT, 1
             static_cast<std::uint8_t>(orientation),
             0,
             0,
             0,  // value
             0,
             0,
             0,
             0};  // no next IFD
  return b;
}

// Encodes RGB at quality 95 on libjpeg's defaults and drops the pixel function's alpha. The
// library allocates the output buffer, which is copied into Bytes and then freed. An orientation
// of 0 or below writes no EXIF marker.
inline Bytes jpeg(std::uint32_t width, std::uint32_t height, int orientation = 0,
                  const PixelFn& pixel = flat_grey) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg fills buffer and size during jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  // jpeg_set_defaults reads in_color_space, so the colour space must be set before this call.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  if (orientation > 0) {
    const Bytes exif = exif_orientation_block(orientation);
    // The APP1 marker has to be written after jpeg_start_compress and before the first scanline.
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
  }
  std::vector<std::uint8_t> row(std::size_t{width} * 3);
  while (cinfo.next_scanline < height) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // next_scanline goes up by one after each jpeg_write_scanlines call, so it serves as the
      // row's y.
      const Rgba c = pixel(x, cinfo.next_scanline);
      row[x * 3] = c.r;
      row[x * 3 + 1] = c.g;
      row[x * 3 + 2] = c.b;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// An animated GIF of `frames` frames, each a flat colour from a four-colour palette.
inline Bytes gif(int width, int height, int frames) {
  Bytes out;
  int error = 0;
  // The callback appends each block to the Bytes held in UserData and returns n to report the
  // whole block as written.
  GifFileType* file = EGifOpen(
      &out,
      [](GifFileType* f, const GifByteType* data, int n) {
        auto* bytes = static_cast<Bytes*>(f->UserData);
        bytes->insert(bytes->end(), data, data + n);
        return n;
      },
      &error);
  if (!file) throw std::runtime_error("EGifOpen failed");
  GifColorType colours[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  ColorMapObject* map = GifMakeMapObject(4, colours);
  EGifSetGifVersion(file, true);
  bool ok = EGifPutScreenDesc(file, width, height, 2, 0, map) == GIF_OK;
  std::vector<GifPixelType> line(static_cast<std::size_t>(width));
  for (int f = 0; ok && f < frames; ++f) {
    // Each frame gets a graphics control extension with a delay of 10 and no transparent index.
    const GraphicsControlBlock gcb{DISPOSAL_UNSPECIFIED, false, 10, NO_TRANSPARENT_COLOR};
    GifByteType extension[4];
    EGifGCBToExtension(&gcb, extension);
    ok = EGifPutExtension(file, GRAPHICS_EXT_FUNC_CODE, 4, extension) == GIF_OK &&
         EGifPutImageDesc(file, 0, 0, width, height, false, nullptr) == GIF_OK;
    std::fill(line.begin(), line.end(), static_cast<GifPixelType>(f % 4));
    for (int y = 0; ok && y < height; ++y) ok = EGifPutLine(file, line.data(), width) == GIF_OK;
  }
  EGifCloseFile(file, &error);
  GifFreeMapObject(map);
  if (!ok) throw std::runtime_error("giflib write failed");
  return out;
}

}  // namespace kel::test::decode_fixtures
