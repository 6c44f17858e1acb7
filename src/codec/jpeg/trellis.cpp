#include "codec/jpeg/trellis.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kel::jpeg {
namespace {

constexpr int kLargestMagnitudeBits = 10;  // 8-bit samples keep AC magnitudes below 1024

// 8-bit JPEG codes AC magnitudes of at most 10 bits and DC differences of at most 11; keeping
// every coefficient within +-1023 honours both, even where deringing lifts samples past 255.
constexpr float kLargestCoefficient = 1023;

// Halves away from zero, as libjpeg rounds.
std::int16_t round_to_step(float value, float step) {
  const float q = std::clamp(value / step, -kLargestCoefficient, kLargestCoefficient);
  return static_cast<std::int16_t>(q < 0 ? q - 0.5f : q + 0.5f);
}

}  // namespace

AcRates ac_rates(const SymbolCounts& counts) {
  // Every symbol the trellis may choose gets a small count, so one never seen in the first pass
  // is expensive but not forbidden.
  SymbolCounts smoothed{};
  for (int run = 0; run < 16; ++run) {
    for (int bits = 1; bits <= kLargestMagnitudeBits; ++bits) {
      const int symbol = (run << 4) | bits;
      smoothed[symbol] = counts[symbol] * 8 + 1;
    }
  }
  smoothed[kEndOfBlock] = counts[kEndOfBlock] * 8 + 1;
  smoothed[kZeroRun16] = counts[kZeroRun16] * 8 + 1;
  const CodeLengths lengths = huffman_code_lengths(smoothed);
  AcRates rates;
  for (int s = 0; s < 256; ++s) rates.symbol_bits[s] = lengths[s];
  float cheapest = std::numeric_limits<float>::infinity(), dearest = 0;
  for (int s = 1; s < 256; ++s) {
    if ((s & 15) == 0) continue;
    cheapest = std::min(cheapest, rates.symbol_bits[s]);
    dearest = std::max(dearest, rates.symbol_bits[s]);
  }
  // Runs of up to 62 zeros need at most three ZRL codes.
  rates.catch_up =
      dearest + 3 * rates.symbol_bits[kZeroRun16] + rates.symbol_bits[kEndOfBlock] - cheapest;
  return rates;
}

Rounder::Rounder(const QuantTable& table) {
  for (int i = 0; i < kBlockSize; ++i) inverse_[i] = 1.0f / static_cast<float>(table[i]);
}

void Rounder::quantize(const float* dct, std::int16_t* out) const {
  // Branch-free, so the compiler turns the loop into vector code.
  for (int i = 0; i < kBlockSize; ++i) {
    const float q =
        std::min(std::max(dct[i] * inverse_[i], -kLargestCoefficient), kLargestCoefficient);
    out[i] = static_cast<std::int16_t>(static_cast<int>(q + std::copysign(0.5f, q)));
  }
}

Trellis::Trellis(const QuantTable& table, float error_weight, const AcRates& rates)
    : dc_step_(table[0]), rates_(rates) {
  for (int k = 0; k < kBlockSize; ++k) {
    step_[k] = table[kZigzag[k]];
    inverse_[k] = 1.0f / step_[k];
    weight_[k] = error_weight * inverse_[k] * inverse_[k];
  }
}

void Trellis::quantize(const float* dct, std::int16_t* out) const {
  constexpr float kInfinite = std::numeric_limits<float>::infinity();
  const float* symbol_bits = rates_.symbol_bits.data();
  const float zero_run_bits = symbol_bits[kZeroRun16];

  // Positions are zigzag indices. zeroed[k]: cost of zeroing 1..k. Only positions whose value
  // rounds to nonzero can be kept nonzero: they are the candidates.
  float magnitude[kBlockSize];
  float zeroed[kBlockSize];
  int rounded[kBlockSize];
  std::uint8_t candidates[kBlockSize];
  int candidate_count = 0;
  zeroed[0] = 0;
  for (int k = 1; k < kBlockSize; ++k) {
    const float m = std::fabs(dct[kZigzag[k]]);
    magnitude[k] = m;
    zeroed[k] = zeroed[k - 1] + weight_[k] * m * m;
    rounded[k] = static_cast<int>(std::min(m * inverse_[k], kLargestCoefficient) + 0.5f);
    if (rounded[k] != 0) candidates[candidate_count++] = static_cast<std::uint8_t>(k);
  }

  std::fill(out, out + kBlockSize, std::int16_t{0});
  out[0] = round_to_step(dct[0], dc_step_);
  if (candidate_count == 0) return;

  // A start is a position after which a zero run may begin: 0, or a coefficient kept nonzero.
  // slack[start]: cheapest cost of coding 1..start with start the last nonzero, minus
  // zeroed[start], so that a run of zeros up to k then costs slack + zeroed[k - 1] whatever the
  // start.
  float slack[kBlockSize];
  std::uint8_t previous[kBlockSize];
  std::int16_t chosen[kBlockSize];
  std::uint8_t starts[kBlockSize];
  int start_count = 0;
  slack[0] = 0;
  starts[start_count++] = 0;
  float best_slack = 0;

  for (int c = 0; c < candidate_count; ++c) {
    const int k = candidates[c];
    const float m = magnitude[k];
    const float step = step_[k];
    const float w = weight_[k];

    // The cheapest start for a coefficient of `size` bits here.
    auto best_start = [&](int size, float& bits_out) {
      float least = kInfinite;
      int at = 0;
      for (int i = 0; i < start_count; ++i) {
        const int start = starts[i];
        const int run = k - start - 1;
        const float cost = slack[start] + static_cast<float>(run >> 4) * zero_run_bits +
                           symbol_bits[((run & 15) << 4) | size];
        if (cost < least) {
          least = cost;
          at = start;
        }
      }
      bits_out = least;
      return at;
    };

    // The rounded value, and one step closer to zero unless that is zero (zero is the choice
    // not to make k a start at all). They share a size unless the rounded value is a power of
    // two.
    float best_here = kInfinite;
    int from = 0, kept_value = 0;
    int priced_size = -1, priced_start = 0;
    float priced_bits = 0;
    for (int value = rounded[k]; value >= std::max(1, rounded[k] - 1); --value) {
      const int size = magnitude_bits(value);
      if (size != priced_size) {
        priced_start = best_start(size, priced_bits);
        priced_size = size;
      }
      const float error = m - static_cast<float>(value) * step;
      const float cost = priced_bits + w * error * error + static_cast<float>(size);
      if (cost < best_here) {
        best_here = cost;
        from = priced_start;
        kept_value = value;
      }
    }
    previous[k] = static_cast<std::uint8_t>(from);
    chosen[k] = static_cast<std::int16_t>(dct[kZigzag[k]] < 0 ? -kept_value : kept_value);
    slack[k] = best_here + zeroed[k - 1] - zeroed[k];

    best_slack = std::min(best_slack, slack[k]);
    const float limit = best_slack + rates_.catch_up;
    int kept = 0;
    for (int i = 0; i < start_count; ++i) {
      if (slack[starts[i]] <= limit) starts[kept++] = starts[i];
    }
    start_count = kept;
    if (slack[k] <= limit) starts[start_count++] = static_cast<std::uint8_t>(k);
  }

  // The end of block follows the last nonzero coefficient unless that is the last position.
  const float end_of_block_bits = symbol_bits[kEndOfBlock];
  float best_total = kInfinite;
  int last = 0;
  for (int i = 0; i < start_count; ++i) {
    const int start = starts[i];
    const float total = slack[start] + (start < kBlockSize - 1 ? end_of_block_bits : 0.0f);
    if (total < best_total) {
      best_total = total;
      last = start;
    }
  }
  for (int k = last; k != 0; k = previous[k]) out[kZigzag[k]] = chosen[k];
}

}  // namespace kel::jpeg
