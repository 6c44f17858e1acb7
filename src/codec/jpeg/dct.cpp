#include "codec/jpeg/dct.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace kel::jpeg {
namespace {

// Arai, Agui and Nakajima's factorisation of the 8-point DCT: 5 multiplications and 29
// additions, its outputs k scaled by 8 * a(k) with a(0) = 1, a(k) = sqrt(2) cos(k pi / 16) (for
// both passes together, by 8 a(u) a(v)), which one multiplication per coefficient undoes.
void transform_8(float* d, int stride) {
  const float d0 = d[0], d1 = d[stride], d2 = d[2 * stride], d3 = d[3 * stride];
  const float d4 = d[4 * stride], d5 = d[5 * stride], d6 = d[6 * stride], d7 = d[7 * stride];
  const float s07 = d0 + d7, t07 = d0 - d7;
  const float s16 = d1 + d6, t16 = d1 - d6;
  const float s25 = d2 + d5, t25 = d2 - d5;
  const float s34 = d3 + d4, t34 = d3 - d4;

  // Even part.
  const float e0 = s07 + s34, e3 = s07 - s34;
  const float e1 = s16 + s25, e2 = s16 - s25;
  d[0] = e0 + e1;
  d[4 * stride] = e0 - e1;
  const float rotated = (e2 + e3) * 0.707106781f;
  d[2 * stride] = e3 + rotated;
  d[6 * stride] = e3 - rotated;

  // Odd part.
  const float o0 = t34 + t25, o1 = t25 + t16, o2 = t16 + t07;
  const float z5 = (o0 - o2) * 0.382683433f;
  const float z2 = 0.541196100f * o0 + z5;
  const float z4 = 1.306562965f * o2 + z5;
  const float z3 = o1 * 0.707106781f;
  const float z11 = t07 + z3, z13 = t07 - z3;
  d[5 * stride] = z13 + z2;
  d[3 * stride] = z13 - z2;
  d[1 * stride] = z11 + z4;
  d[7 * stride] = z11 - z4;
}

using Scales = std::array<float, kBlockSize>;

const Scales& output_scales() {
  static const Scales scales = [] {
    std::array<double, kBlockSide> a{};
    for (int k = 0; k < kBlockSide; ++k) {
      a[k] = k == 0 ? 1.0 : std::numbers::sqrt2 * std::cos(k * std::numbers::pi / 16);
    }
    Scales s{};
    for (int v = 0; v < kBlockSide; ++v) {
      for (int u = 0; u < kBlockSide; ++u) {
        s[v * kBlockSide + u] = static_cast<float>(1.0 / (8 * a[v] * a[u]));
      }
    }
    return s;
  }();
  return scales;
}

}  // namespace

void forward_dct(const float* samples, float* coefficients) {
  float work[kBlockSize];
  for (int i = 0; i < kBlockSize; ++i) work[i] = samples[i];
  for (int row = 0; row < kBlockSide; ++row) transform_8(work + row * kBlockSide, 1);
  for (int column = 0; column < kBlockSide; ++column) transform_8(work + column, kBlockSide);
  const Scales& scales = output_scales();
  for (int i = 0; i < kBlockSize; ++i) coefficients[i] = work[i] * scales[i];
}

}  // namespace kel::jpeg
