#pragma once
// The JPEG encoder's YCbCr samples, made the way libjpeg makes them, one MCU row at a time.
#include <array>
#include <cstdint>
#include <vector>

#include "codec/image.hpp"

namespace kel::jpeg {

// One component's samples of one MCU row: whole blocks, the image's last column and row
// repeated into the padding.
struct SampleStrip {
  std::uint32_t width = 0;   // multiple of 8
  std::uint32_t height = 0;  // 8 or 16
  std::vector<std::uint8_t> samples;

  const std::uint8_t* row(std::uint32_t y) const { return samples.data() + std::size_t{y} * width; }
  std::uint8_t* row(std::uint32_t y) { return samples.data() + std::size_t{y} * width; }
};

// libjpeg's fixed-point RGB to YCbCr (alpha ignored) and, when `subsample_chroma`, its 2x2
// chroma averaging with alternating rounding bias (4:2:0); otherwise all components are full
// size.
class YccConverter {
 public:
  YccConverter(const RgbaBuffer& image, bool subsample_chroma);

  std::uint32_t mcu_rows() const { return mcu_rows_; }
  // Converts MCU row `mcu_row` into strip(0..2): Y, Cb, Cr.
  void convert(std::uint32_t mcu_row);
  const SampleStrip& strip(int component) const { return strips_[component]; }

 private:
  const RgbaBuffer& image_;
  bool subsample_chroma_;
  std::uint32_t mcu_height_;
  std::uint32_t mcu_rows_;
  std::array<SampleStrip, 3> strips_;
  std::vector<std::uint8_t> chroma_rows_;  // two full-width rows of Cb and of Cr
};

}  // namespace kel::jpeg
