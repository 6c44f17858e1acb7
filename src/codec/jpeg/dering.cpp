#include "codec/jpeg/dering.hpp"

#include <algorithm>
#include <cstdint>

namespace kel::jpeg {
namespace {

constexpr float kWhite = 127.0f;
constexpr float kBlack = -128.0f;
constexpr int kSweeps = 12;

// The best value for sample (x, y) with all others held, for the sum of squared second
// differences along rows and columns: each difference it takes part in is c * v + r, and the
// sum of their squares is least at v = -sum(c * r) / sum(c * c).
float best_value(const float* samples, int x, int y) {
  float cc = 0, cr = 0;
  auto line = [&](int along, auto at) {
    // Differences centred at along - 1, along and along + 1, where they fit in the block.
    for (int centre = along - 1; centre <= along + 1; ++centre) {
      if (centre < 1 || centre > kBlockSide - 2) continue;
      const float c = centre == along ? -2.0f : 1.0f;
      const float whole = at(centre - 1) - 2 * at(centre) + at(centre + 1);
      const float rest = whole - c * at(along);
      cc += c * c;
      cr += c * rest;
    }
  };
  line(x, [&](int i) { return samples[y * kBlockSide + i]; });
  line(y, [&](int i) { return samples[i * kBlockSide + x]; });
  return -cr / cc;
}

}  // namespace

void dering_clipped(float* samples, float max_overshoot) {
  // Allowed range of every clipped sample; the others are fixed.
  float low[kBlockSize], high[kBlockSize];
  std::uint8_t clipped[kBlockSize];
  int count = 0;
  for (int i = 0; i < kBlockSize; ++i) {
    if (samples[i] >= kWhite) {
      low[i] = kWhite;
      high[i] = kWhite + max_overshoot;
    } else if (samples[i] <= kBlack) {
      low[i] = kBlack - max_overshoot;
      high[i] = kBlack;
    } else {
      continue;
    }
    clipped[count++] = static_cast<std::uint8_t>(i);
  }
  if (count == 0 || count == kBlockSize) return;

  // Coordinate descent on the block's curvature: each clipped sample in turn moves to its best
  // value within its range, so that it continues the slopes of its neighbours.
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    for (int n = 0; n < count; ++n) {
      const int i = clipped[n];
      samples[i] = std::clamp(best_value(samples, i % kBlockSide, i / kBlockSide), low[i], high[i]);
    }
  }
}

}  // namespace kel::jpeg
