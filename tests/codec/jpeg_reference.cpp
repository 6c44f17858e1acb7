/*
 * Produces the reference side of the JPEG encoder's comparisons. plain_libjpeg repacks an RGBA
 * image as RGB and hands it to compress, which drives libjpeg's in-memory progressive encoder.
 * ssim_y scores a decoded RGBA buffer against the expected image on luma alone, and
 * strokes_on_white draws a synthetic test picture. compress reports libjpeg errors by returning
 * false through setjmp and longjmp. plain_libjpeg destroys the compressor and frees the output
 * buffer on both paths and returns an empty vector on failure.
 */
#include "codec/jpeg_reference.hpp"

// clang-format off
#include <cstdio>
#include <span>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "codec/jpeg/jump_error.hpp"

namespace kel::test {
namespace {

// Encodes `height` rows of packed RGB into a buffer that libjpeg manages. The caller owns `cinfo`,
// so it is destroyed outside this function, even after a failure here.
bool compress(jpeg_compress_struct& cinfo, jpeg::JumpErrorManager& error, const JSAMPLE* rgb,
              std::uint32_t width, std::uint32_t height, int quality, unsigned char** buffer,
              unsigned long* size) {
  cinfo.err = jpeg::jump_on_error(error);
  // The jump target is set before jpeg_create_compress because creation can fail too. Any later
  // libjpeg error comes back here as false, with the buffer possibly partly filled.
  if (setjmp(error.jump)) return false;
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, buffer, size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  // FALSE lets low qualities use quantizer values above 255 instead of clamping them to baseline.
  jpeg_set_quality(&cinfo, quality, FALSE);
  jpeg_simple_progression(&cinfo);
  cinfo.optimize_coding = TRUE;
  // jpeg_set_defaults leaves chroma at 1 x 1, so a luma factor of 1 gives 4:4:4 and 2 gives 4:2:0.
  // Quality 89 subsamples and quality 90 does not.
  const int luma = quality >= 90 ? 1 : 2;
  cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = luma;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    // The offset is widened to size_t before multiplying. The const_cast only fits libjpeg's row
    // type; the rows are read, not written.
    JSAMPROW row = const_cast<JSAMPLE*>(rgb) + std::size_t{cinfo.next_scanline} * width * 3;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  return true;
}

// Applies BT.601 weights per pixel and ignores alpha. A trailing partial pixel is dropped by the
// division by 4.
std::vector<double> luma(std::span<const std::uint8_t> rgba) {
  std::vector<double> y(rgba.size() / 4);
  for (std::size_t i = 0; i < y.size(); ++i) {
    y[i] = 0.299 * rgba[i * 4] + 0.587 * rgba[i * 4 + 1] + 0.114 * rgba[i * 4 + 2];
  }
  return y;
}

}  // namespace

std::vector<std::uint8_t> plain_libjpeg(const RgbaBuffer& image, int quality) {
  // Keeps the first three bytes of each four-byte pixel, which drops alpha.
  std::vector<JSAMPLE> rgb(std::size_t{image.width} * image.height * 3);
  for (std::size_t i = 0; i < std::size_t{image.width} * image.height; ++i) {
    std::memcpy(&rgb[i * 3], &image.pixels[i * 4], 3);
  }
  jpeg_compress_struct cinfo{};
  jpeg::JumpErrorManager error{};
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok =
      compress(cinfo, error, rgb.data(), image.width, image.height, quality, &buffer, &size);
  // Called whether or not compress succeeded, because creation may already have allocated.
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out;
  if (ok) out.assign(buffer, buffer + size);
  // The buffer belongs to the caller once jpeg_mem_dest has allocated it; free on a null pointer
  // does nothing.
  std::free(buffer);
  return out;
}

double ssim_y(const RgbaBuffer& expected, const std::vector<std::uint8_t>& actual_rgba) {
  const std::vector<double> a = luma(expected.pixels), b = luma(actual_rgba);
  // These are the usual SSIM stabilisers for 8-bit data: 6.5025 and 58.5225.
  constexpr double c1 = (0.01 * 255) * (0.01 * 255), c2 = (0.03 * 255) * (0.03 * 255);
  constexpr std::uint32_t kWindow = 8, kStep = 4;
  const std::uint32_t width = expected.width, height = expected.height;
  double total = 0;
  int windows = 0;
  // Windows start every 4 pixels and must fit whole. A width of 20 gives starts at 0, 4, 8 and 12.
  for (std::uint32_t y0 = 0; y0 + kWindow <= height; y0 += kStep) {
    for (std::uint32_t x0 = 0; x0 + kWindow <= width; x0 += kStep) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (std::uint32_t y = y0; y < y0 + kWindow; ++y) {
        for (std::uint32_t x = x0; x < x0 + kWindow; ++x) {
          const double va = a[std::size_t{y} * width + x], vb = b[std::size_t{y} * width + x];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      }
      const double n = kWindow * kWindow;
      const double ma = sa / n, mb = sb / n;
      // Variance and covariance are the mean of products minus the product of means. Identical
      // windows make the numerator equal the denominator, so they score exactly 1.
      const double va = saa / n - ma * ma, vb = sbb / n - mb * mb, cov = sab / n - ma * mb;
      total += ((2 * ma * mb + c1) * (2 * cov + c2)) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  }
  // An image under 8 pixels in either direction has no window and scores 1.0.
  return windows ? total / windows : 1.0;
}

// Starts fully white and opaque; alpha is never changed afterwards.
RgbaBuffer strokes_on_white(std::uint32_t width, std::uint32_t height) {
  RgbaBuffer image{width, height, PixelBytes(std::size_t{width} * height * 4, 255)};
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &image.pixels[(std::size_t{y} * width + x) * 4];
      // Strokes are 3-pixel vertical bands every 27 columns whose phase shifts every 11 rows. They
      // also include 2-pixel diagonal lines wherever x + 2y falls on a multiple of 31.
      const bool stroke = (x / 3 + y / 11) % 9 == 0 || (x + 2 * y) % 31 < 2;
      // A Gaussian column shadow centred at 0.7 of the width. A pixel at its centre is 255 - 90 =
      // 165, and one six pixels away is about 222.
      const double shadow = std::exp(-std::pow((static_cast<double>(x) - width * 0.7) / 6.0, 2));
      const auto value = static_cast<std::uint8_t>(stroke ? 20 : std::lround(255 - 90 * shadow));
      px[0] = px[1] = value;
      // Stroke pixels are 20, 20, 60; every other pixel is a neutral grey.
      px[2] = static_cast<std::uint8_t>(stroke ? 60 : value);
    }
  }
  return image;
}

}  // namespace kel::test
