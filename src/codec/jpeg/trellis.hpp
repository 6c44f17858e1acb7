#pragma once
// Quantisation of one 8x8 block: plain rounding, or the rate-distortion optimal choice of its AC
// coefficients (trellis quantisation).
#include <array>
#include <cstdint>

#include "codec/jpeg/block.hpp"
#include "codec/jpeg/huffman.hpp"

namespace kel::jpeg {

// Bits each AC symbol is expected to cost, from the symbol counts of a first quantisation.
struct AcRates {
  std::array<float, 256> symbol_bits{};  // the Huffman code alone; magnitude bits come on top
  // The most the code of a zero run (or the end of block) can differ between two starting
  // points: a partial choice that is worse by more than that can never catch up.
  float catch_up = 0;
};
AcRates ac_rates(const SymbolCounts& counts);

// Rounds every coefficient to the nearest step, halves away from zero as libjpeg rounds.
class Rounder {
 public:
  explicit Rounder(const QuantTable& table);
  void quantize(const float* dct, std::int16_t* out) const;

 private:
  std::array<float, kBlockSize> inverse_{};  // 1 / step: a multiplication per coefficient
};

// Chooses the AC values of a block that minimise bits + error_weight * sum((error / step)^2),
// the bits as `rates` price them and the error in the DCT domain; zero runs and the end of
// block are part of the choice. Each coefficient is its rounded value, one step closer to zero,
// or zero. DC is rounded.
class Trellis {
 public:
  Trellis(const QuantTable& table, float error_weight, const AcRates& rates);
  void quantize(const float* dct, std::int16_t* out) const;

 private:
  float dc_step_;
  std::array<float, kBlockSize> step_{};     // zigzag order from here on
  std::array<float, kBlockSize> inverse_{};  // 1 / step
  std::array<float, kBlockSize> weight_{};   // error_weight / step^2
  AcRates rates_;
};

}  // namespace kel::jpeg
