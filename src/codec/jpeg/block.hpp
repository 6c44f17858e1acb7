#pragma once
// One 8x8 block as the JPEG encoder's stages share it.
#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace kel::jpeg {

inline constexpr int kBlockSide = 8;
inline constexpr int kBlockSize = 64;

// Natural (row-major) index of each coefficient, in zigzag order.
inline constexpr std::array<std::uint8_t, kBlockSize> kZigzag = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Quantiser step of every coefficient, natural order.
using QuantTable = std::array<std::uint16_t, kBlockSize>;

// Quantised coefficients of one block, natural order (libjpeg's JBLOCK layout).
using CoefficientBlock = std::int16_t[kBlockSize];

// One component's quantised blocks, row by row; the rows live in libjpeg's coefficient arrays.
struct BlockPlane {
  std::uint32_t across = 0;  // blocks that hold image samples
  std::uint32_t down = 0;
  int h_samp = 1;
  int v_samp = 1;
  std::vector<CoefficientBlock*> rows;

  std::int16_t* block(std::uint32_t x, std::uint32_t y) const { return rows[y][x]; }
};

// JPEG's magnitude category: the number of bits of |value|.
inline int magnitude_bits(int value) {
  return std::bit_width(static_cast<unsigned>(value < 0 ? -value : value));
}

}  // namespace kel::jpeg
