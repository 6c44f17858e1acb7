#include "codec/jpeg/color.hpp"

#include <algorithm>

namespace kel::jpeg {
namespace {

constexpr int kScaleBits = 16;
constexpr std::int32_t kHalf = std::int32_t{1} << (kScaleBits - 1);
constexpr std::int32_t kChromaOffset = std::int32_t{128} << kScaleBits;

constexpr std::int32_t fix(double x) {
  return static_cast<std::int32_t>(x * (1 << kScaleBits) + 0.5);
}

std::uint32_t round_up(std::uint32_t value, std::uint32_t step) {
  return (value + step - 1) / step * step;
}

// Converts one source row into full-width Y, Cb and Cr rows, repeating the last pixel. Cb and
// Cr round with half minus one so that 255 never rounds up to 256. The fixed-point sums are
// done in float, where every one of them is an integer below 2^24 and so exact: the results
// are libjpeg's to the bit, and the arithmetic becomes vector arithmetic.
void convert_row(const std::uint8_t* rgba, std::uint32_t width, std::uint32_t padded_width,
                 std::uint8_t* y, std::uint8_t* cb, std::uint8_t* cr) {
  constexpr std::uint32_t kGroup = 16;
  constexpr float kUnscale = 1.0f / (1 << kScaleBits);
  constexpr auto f = [](std::int32_t v) { return static_cast<float>(v); };
  for (std::uint32_t first = 0; first < width; first += kGroup) {
    const std::uint32_t count = std::min(kGroup, width - first);
    float r[kGroup] = {}, g[kGroup] = {}, b[kGroup] = {};
    for (std::uint32_t i = 0; i < count; ++i) {
      r[i] = rgba[4 * (first + i)];
      g[i] = rgba[4 * (first + i) + 1];
      b[i] = rgba[4 * (first + i) + 2];
    }
    std::uint8_t yy[kGroup], bb[kGroup], rr[kGroup];
    for (std::uint32_t i = 0; i < kGroup; ++i) {
      const float luma =
          f(fix(0.29900)) * r[i] + f(fix(0.58700)) * g[i] + f(fix(0.11400)) * b[i] + f(kHalf);
      const float blue = -f(fix(0.16874)) * r[i] - f(fix(0.33126)) * g[i] + f(fix(0.50000)) * b[i] +
                         f(kChromaOffset + kHalf - 1);
      const float red = f(fix(0.50000)) * r[i] - f(fix(0.41869)) * g[i] - f(fix(0.08131)) * b[i] +
                        f(kChromaOffset + kHalf - 1);
      // All three are at least 0, so truncation is the floor that >> would take.
      yy[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(luma * kUnscale));
      bb[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(blue * kUnscale));
      rr[i] = static_cast<std::uint8_t>(static_cast<std::int32_t>(red * kUnscale));
    }
    std::copy_n(yy, count, y + first);
    std::copy_n(bb, count, cb + first);
    std::copy_n(rr, count, cr + first);
  }
  std::fill(y + width, y + padded_width, y[width - 1]);
  std::fill(cb + width, cb + padded_width, cb[width - 1]);
  std::fill(cr + width, cr + padded_width, cr[width - 1]);
}

void downsample_rows(const std::uint8_t* top, const std::uint8_t* bottom, std::uint32_t out_width,
                     std::uint8_t* out) {
  // Bias 1, 2, 1, 2, ... along the row so the rounding does not drift one way.
  for (std::uint32_t x = 0; x < out_width; ++x) {
    const unsigned bias = 1 + (x & 1);
    out[x] = static_cast<std::uint8_t>(
        (top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + bias) >> 2);
  }
}

}  // namespace

YccConverter::YccConverter(const RgbaBuffer& image, bool subsample_chroma)
    : image_(image),
      subsample_chroma_(subsample_chroma),
      mcu_height_(subsample_chroma ? 16 : 8),
      mcu_rows_((image.height + mcu_height_ - 1) / mcu_height_) {
  const std::uint32_t width = round_up(image.width, mcu_height_);
  const std::uint32_t chroma_width = subsample_chroma ? width / 2 : width;
  const std::uint32_t sizes[3][2] = {{width, mcu_height_}, {chroma_width, 8}, {chroma_width, 8}};
  for (int c = 0; c < 3; ++c) {
    strips_[c].width = sizes[c][0];
    strips_[c].height = sizes[c][1];
    strips_[c].samples.resize(std::size_t{sizes[c][0]} * sizes[c][1]);
  }
  if (subsample_chroma) chroma_rows_.resize(std::size_t{width} * 4);
}

void YccConverter::convert(std::uint32_t mcu_row) {
  const std::size_t stride = std::size_t{image_.width} * 4;
  const std::uint32_t width = strips_[0].width;
  auto source_row = [&](std::uint32_t strip_y) {
    const std::uint32_t y = std::min(mcu_row * mcu_height_ + strip_y, image_.height - 1);
    return image_.pixels.data() + y * stride;
  };
  if (!subsample_chroma_) {
    for (std::uint32_t y = 0; y < mcu_height_; ++y) {
      convert_row(source_row(y), image_.width, width, strips_[0].row(y), strips_[1].row(y),
                  strips_[2].row(y));
    }
    return;
  }
  std::uint8_t* cb0 = chroma_rows_.data();
  std::uint8_t* cb1 = cb0 + width;
  std::uint8_t* cr0 = cb1 + width;
  std::uint8_t* cr1 = cr0 + width;
  for (std::uint32_t y = 0; y < mcu_height_; y += 2) {
    convert_row(source_row(y), image_.width, width, strips_[0].row(y), cb0, cr0);
    convert_row(source_row(y + 1), image_.width, width, strips_[0].row(y + 1), cb1, cr1);
    downsample_rows(cb0, cb1, strips_[1].width, strips_[1].row(y / 2));
    downsample_rows(cr0, cr1, strips_[2].width, strips_[2].row(y / 2));
  }
}

}  // namespace kel::jpeg
