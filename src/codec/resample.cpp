#include "codec/resample.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace kel {
namespace {

// Arithmetic follows the image library's resize step for step in 32-bit floats (same tap
// window, same kernel, same order of sums), so results match it.
constexpr float kPi = 3.14159265358979323846f;

float sinc(float t) {
  const float a = t * kPi;
  return t == 0.0f ? 1.0f : std::sin(a) / a;
}

float lanczos3(float x) {
  return std::fabs(x) < 3.0f ? sinc(x) * sinc(x / 3.0f) : 0.0f;
}

// Normalised filter weights of every output position along one axis.
struct Taps {
  std::vector<std::uint32_t> first;  // first source index
  std::vector<std::uint32_t> count;  // number of source indexes
  std::vector<std::size_t> offset;   // into weights
  std::vector<float> weights;
};

Taps make_taps(std::uint32_t source_size, std::uint32_t target_size) {
  Taps taps;
  taps.first.resize(target_size);
  taps.count.resize(target_size);
  taps.offset.resize(target_size);
  const float ratio = static_cast<float>(source_size) / static_cast<float>(target_size);
  const float scale = ratio < 1.0f ? 1.0f : ratio;
  const float support = 3.0f * scale;
  const std::int64_t size = source_size;
  taps.weights.reserve(static_cast<std::size_t>(target_size) *
                       (2 * static_cast<std::size_t>(std::ceil(support)) + 2));
  for (std::uint32_t out = 0; out < target_size; ++out) {
    const float center = (static_cast<float>(out) + 0.5f) * ratio;
    const std::int64_t left = std::clamp(static_cast<std::int64_t>(std::floor(center - support)),
                                         std::int64_t{0}, size - 1);
    const std::int64_t right =
        std::clamp(static_cast<std::int64_t>(std::ceil(center + support)), left + 1, size);
    // The kernel's zero is the middle of a source pixel.
    const float origin = center - 0.5f;
    const std::size_t offset = taps.weights.size();
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      const float w = lanczos3((static_cast<float>(i) - origin) / scale);
      taps.weights.push_back(w);
      sum += w;
    }
    if (sum != 0.0f) {
      for (std::size_t k = offset; k < taps.weights.size(); ++k) taps.weights[k] /= sum;
    }
    taps.first[out] = static_cast<std::uint32_t>(left);
    taps.count[out] = static_cast<std::uint32_t>(right - left);
    taps.offset[out] = offset;
  }
  return taps;
}

using f32x4 = float __attribute__((vector_size(16)));
using i32x4 = std::int32_t __attribute__((vector_size(16)));

// One row of the vertical pass: dst[x] = sum over taps of weight * source row, for the
// `length` samples of a row. Each sum runs over the taps in order, as in the library.
void vertical_row_generic(const std::uint8_t* first_row, std::size_t stride, std::uint32_t count,
                          const float* weights, float* dst, std::size_t length) {
  std::size_t x = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (; x + 32 <= length; x += 32) {
    __m128 a[8];
    for (auto& v : a) v = _mm_setzero_ps();
    const std::uint8_t* p = first_row + x;
    for (std::uint32_t t = 0; t < count; ++t, p += stride) {
      const __m128 w = _mm_set1_ps(weights[t]);
      for (int half = 0; half < 2; ++half) {
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half));
        const __m128i lo = _mm_unpacklo_epi8(b, zero);
        const __m128i hi = _mm_unpackhi_epi8(b, zero);
        __m128* acc = a + 4 * half;
        acc[0] = _mm_add_ps(acc[0], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero))));
        acc[1] = _mm_add_ps(acc[1], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero))));
        acc[2] = _mm_add_ps(acc[2], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero))));
        acc[3] = _mm_add_ps(acc[3], _mm_mul_ps(w, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero))));
      }
    }
    for (int k = 0; k < 8; ++k) _mm_storeu_ps(dst + x + 4 * k, a[k]);
  }
#endif
  for (; x < length; ++x) {
    float a = 0.0f;
    const std::uint8_t* p = first_row + x;
    for (std::uint32_t t = 0; t < count; ++t, p += stride) a += static_cast<float>(*p) * weights[t];
    dst[x] = a;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with 8-wide vectors. Only AVX2 is enabled, not FMA: a fused multiply-add would
// round differently from the library.
__attribute__((target("avx2"))) void vertical_row_avx2(const std::uint8_t* first_row,
                                                       std::size_t stride, std::uint32_t count,
                                                       const float* weights, float* dst,
                                                       std::size_t length) {
  std::size_t x = 0;
  for (; x + 32 <= length; x += 32) {
    __m256 a0 = _mm256_setzero_ps();
    __m256 a1 = _mm256_setzero_ps();
    __m256 a2 = _mm256_setzero_ps();
    __m256 a3 = _mm256_setzero_ps();
    const std::uint8_t* p = first_row + x;
    for (std::uint32_t t = 0; t < count; ++t, p += stride) {
      const __m256 w = _mm256_set1_ps(weights[t]);
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
      const __m256 v0 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(lo));
      const __m256 v1 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(lo, lo)));
      const __m256 v2 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(hi));
      const __m256 v3 = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_unpackhi_epi64(hi, hi)));
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(w, v0));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(w, v1));
      a2 = _mm256_add_ps(a2, _mm256_mul_ps(w, v2));
      a3 = _mm256_add_ps(a3, _mm256_mul_ps(w, v3));
    }
    _mm256_storeu_ps(dst + x, a0);
    _mm256_storeu_ps(dst + x + 8, a1);
    _mm256_storeu_ps(dst + x + 16, a2);
    _mm256_storeu_ps(dst + x + 24, a3);
  }
  // Clean upper halves before the SSE code that follows.
  _mm256_zeroupper();
  vertical_row_generic(first_row + x, stride, count, weights, dst + x, length - x);
}
#endif

using VerticalRow = void (*)(const std::uint8_t*, std::size_t, std::uint32_t, const float*, float*,
                             std::size_t);

VerticalRow pick_vertical_row() {
#if defined(__x86_64__) || defined(__i386__)
  if (__builtin_cpu_supports("avx2")) return vertical_row_avx2;
#endif
  return vertical_row_generic;
}

f32x4 load4(const float* p) {
  f32x4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Clamps to 0..255 and rounds halves away from zero.
void store_pixel(f32x4 v, std::uint8_t* out) {
  const f32x4 lo = {0.0f, 0.0f, 0.0f, 0.0f};
  const f32x4 hi = {255.0f, 255.0f, 255.0f, 255.0f};
  v = v < lo ? lo : v;
  v = v > hi ? hi : v;
  // Truncate, then add one where the dropped fraction is at least a half: exact, unlike
  // adding 0.5 first.
  const i32x4 whole = __builtin_convertvector(v, i32x4);
  const f32x4 fraction = v - __builtin_convertvector(whole, f32x4);
  const i32x4 rounded = whole - (fraction >= 0.5f);
#if defined(__SSE2__)
  __m128i packed;
  std::memcpy(&packed, &rounded, sizeof packed);
  packed = _mm_packs_epi32(packed, packed);
  packed = _mm_packus_epi16(packed, packed);
  const std::int32_t bytes = _mm_cvtsi128_si32(packed);
  std::memcpy(out, &bytes, 4);
#else
  for (int c = 0; c < 4; ++c) out[c] = static_cast<std::uint8_t>(rounded[c]);
#endif
}

constexpr std::uint32_t kRowBlock = 4;

// The horizontal pass over a block of kRowBlock float rows at once: the rows share the
// weights and give independent sums.
void horizontal_block(const float* strip, std::size_t strip_stride, const Taps& cols,
                      std::uint32_t rows, std::uint8_t* out, std::size_t out_stride) {
  const auto width = static_cast<std::uint32_t>(cols.first.size());
  for (std::uint32_t ox = 0; ox < width; ++ox) {
    const float* weights = cols.weights.data() + cols.offset[ox];
    const float* p = strip + std::size_t{cols.first[ox]} * 4;
    f32x4 s0 = {};
    f32x4 s1 = {};
    f32x4 s2 = {};
    f32x4 s3 = {};
    for (std::uint32_t t = 0, n = cols.count[ox]; t < n; ++t, p += 4) {
      const float w = weights[t];
      s0 += w * load4(p);
      s1 += w * load4(p + strip_stride);
      s2 += w * load4(p + 2 * strip_stride);
      s3 += w * load4(p + 3 * strip_stride);
    }
    std::uint8_t* o = out + std::size_t{ox} * 4;
    store_pixel(s0, o);
    if (rows > 1) store_pixel(s1, o + out_stride);
    if (rows > 2) store_pixel(s2, o + 2 * out_stride);
    if (rows > 3) store_pixel(s3, o + 3 * out_stride);
  }
}

}  // namespace

RgbaBuffer resize_lanczos3(const RgbaBuffer& image, std::uint32_t new_width,
                           std::uint32_t new_height) {
  RgbaBuffer out;
  out.width = new_width;
  out.height = new_height;
  out.pixels.assign(out.byte_size(), 0);
  if (image.width == 0 || image.height == 0 || image.pixels.size() < image.byte_size()) {
    return out;
  }
  if (new_width == image.width && new_height == image.height) {
    std::copy_n(image.pixels.begin(), image.byte_size(), out.pixels.begin());
    return out;
  }
  if (new_width == 0 || new_height == 0) return out;

  // Vertical pass first, then horizontal, as the library does; a block of rows at a time, so
  // the float rows between the passes stay small.
  const Taps rows = make_taps(image.height, new_height);
  const Taps cols = make_taps(image.width, new_width);
  const std::size_t src_stride = std::size_t{image.width} * 4;
  const std::size_t out_stride = std::size_t{new_width} * 4;
  static const VerticalRow vertical_row = pick_vertical_row();
  std::vector<float> strip(kRowBlock * src_stride, 0.0f);
  for (std::uint32_t y0 = 0; y0 < new_height; y0 += kRowBlock) {
    const std::uint32_t block = std::min(kRowBlock, new_height - y0);
    for (std::uint32_t r = 0; r < block; ++r) {
      const std::uint32_t y = y0 + r;
      vertical_row(image.pixels.data() + rows.first[y] * src_stride, src_stride, rows.count[y],
                   rows.weights.data() + rows.offset[y], strip.data() + r * src_stride, src_stride);
    }
    horizontal_block(strip.data(), src_stride, cols, block, out.pixels.data() + y0 * out_stride,
                     out_stride);
  }
  return out;
}

}  // namespace kel
