#pragma once
// Exact size of a candidate progressive scan, for choosing the scan script: the scan's symbols
// counted as libjpeg's progressive Huffman coder emits them (JPEG Annex G), coded with the
// optimal table for that scan, plus its table and header bytes.
#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "codec/jpeg/block.hpp"

namespace kel::jpeg {

class ScanCost {
 public:
  // Takes a compact copy of the blocks' nonzero AC coefficients and their DC values.
  explicit ScanCost(const std::array<BlockPlane, 3>& planes);

  // DC first scan of `components` (interleaved when more than one), point transform `low_bit`.
  double dc_first(std::span<const int> components, int low_bit) const;
  // AC first scans of one component over every band `ends[i - 1] + 1 .. ends[j]` (zigzag; the
  // first band starts at 1), i <= j, all priced in one walk over the blocks: result[i][j].
  // `ends` ascend and end with 63; at most kMaxBandEnds of them.
  static constexpr int kMaxBandEnds = 8;
  using BandPrices = std::array<std::array<double, kMaxBandEnds>, kMaxBandEnds>;
  BandPrices ac_first(int component, std::span<const int> ends, int low_bit) const;
  // One AC first scan of coefficients start..end.
  double ac_first(int component, int start, int end, int low_bit) const;
  // AC refinement scan, bit `low_bit` of coefficients start..end.
  double ac_refine(int component, int start, int end, int high_bit, int low_bit) const;

 private:
  struct Component {
    std::uint32_t across = 0, down = 0;
    int h_samp = 1, v_samp = 1;
    std::vector<std::int16_t> dc;          // row-major
    std::vector<std::uint32_t> first;      // entries of block b: first[b] .. first[b + 1]
    std::vector<std::uint8_t> position;    // zigzag index 1..63, ascending within a block
    std::vector<std::uint16_t> magnitude;  // |coefficient|
  };
  std::array<Component, 3> components_;
};

}  // namespace kel::jpeg
