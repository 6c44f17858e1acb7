#include "codec/jpeg/scans.hpp"

#include <array>
#include <limits>
#include <span>

#include "codec/jpeg/scan_cost.hpp"

namespace kel::jpeg {
namespace {

Scan dc_scan(std::uint8_t high_bit, std::uint8_t low_bit) {
  return Scan{3, {0, 1, 2}, 0, 0, high_bit, low_bit};
}

Scan ac_scan(std::uint8_t component, std::uint8_t start, std::uint8_t end, std::uint8_t high_bit,
             std::uint8_t low_bit) {
  return Scan{1, {component, 0, 0}, start, end, high_bit, low_bit};
}

// Where a spectral band may end (zigzag index). Luma is worth a finer search; most of the gain
// is in separating the first few coefficients, which nearly every block has, from the rest.
constexpr std::array<int, 8> kLumaBandEnds = {1, 2, 3, 5, 8, 12, 20, 63};
constexpr std::array<int, 4> kChromaBandEnds = {2, 5, 12, 63};

struct Bands {
  double bytes = 0;
  std::vector<std::array<int, 2>> bands;
};

// Cheapest split of 1..63 into bands ending at the given ends, each band priced on its own: in
// a progressive file every scan has its own Huffman table.
template <std::size_t N>
Bands best_bands(const ScanCost& cost, int component, const std::array<int, N>& ends, int low_bit) {
  static_assert(N <= ScanCost::kMaxBandEnds);
  const ScanCost::BandPrices price = cost.ac_first(component, ends, low_bit);
  std::array<double, N + 1> best{};
  std::array<int, N + 1> from{};
  for (std::size_t j = 1; j <= N; ++j) {
    best[j] = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < j; ++i) {
      const double bytes = best[i] + price[i][j - 1];
      if (bytes < best[j]) {
        best[j] = bytes;
        from[j] = static_cast<int>(i);
      }
    }
  }
  Bands out{best[N], {}};
  for (std::size_t j = N; j > 0; j = static_cast<std::size_t>(from[j])) {
    out.bands.insert(out.bands.begin(), {from[j] == 0 ? 1 : ends[from[j] - 1] + 1, ends[j - 1]});
  }
  return out;
}

// A component's AC plan: first-scan bands at point transform `low_bit`, then one refinement
// scan per remaining bit.
struct AcPlan {
  double bytes = std::numeric_limits<double>::infinity();
  int low_bit = 0;
  std::vector<std::array<int, 2>> bands;
};

template <std::size_t N>
AcPlan best_ac_plan(const ScanCost& cost, int component, const std::array<int, N>& ends,
                    int max_low_bit) {
  AcPlan best;
  double refinements = 0;  // the refinement scans down from low_bit
  for (int low_bit = 0; low_bit <= max_low_bit; ++low_bit) {
    if (low_bit > 0) refinements += cost.ac_refine(component, 1, 63, low_bit, low_bit - 1);
    const Bands bands = best_bands(cost, component, ends, low_bit);
    const double bytes = bands.bytes + refinements;
    if (bytes < best.bytes) best = AcPlan{bytes, low_bit, bands.bands};
  }
  return best;
}

}  // namespace

ScanScript search_scans(const ScanCost& cost) {
  ScanScript script;

  // DC: one interleaved scan, luma apart from chroma, or each apart.
  const int all[] = {0, 1, 2}, luma[] = {0}, chroma[] = {1, 2}, cb[] = {1}, cr[] = {2};
  const double together = cost.dc_first(all, 0);
  const double luma_apart = cost.dc_first(luma, 0) + cost.dc_first(chroma, 0);
  const double each_apart = cost.dc_first(luma, 0) + cost.dc_first(cb, 0) + cost.dc_first(cr, 0);
  if (together <= luma_apart && together <= each_apart) {
    script.push_back(dc_scan(0, 0));
  } else if (luma_apart <= each_apart) {
    script.push_back(Scan{1, {0, 0, 0}, 0, 0, 0, 0});
    script.push_back(Scan{2, {1, 2, 0}, 0, 0, 0, 0});
  } else {
    for (std::uint8_t c = 0; c < 3; ++c) script.push_back(Scan{1, {c, 0, 0}, 0, 0, 0, 0});
  }

  // Successive approximation of more than one bit in luma, or of any in chroma, saves under 0.1 %
  // of the bytes on photographs and costs a tenth of the encoding time.
  const AcPlan plans[3] = {best_ac_plan(cost, 0, kLumaBandEnds, 1),
                           best_ac_plan(cost, 1, kChromaBandEnds, 0),
                           best_ac_plan(cost, 2, kChromaBandEnds, 0)};
  for (std::uint8_t c = 0; c < 3; ++c) {
    const auto low_bit = static_cast<std::uint8_t>(plans[c].low_bit);
    for (const auto& [start, end] : plans[c].bands) {
      script.push_back(
          ac_scan(c, static_cast<std::uint8_t>(start), static_cast<std::uint8_t>(end), 0, low_bit));
    }
  }
  for (std::uint8_t c = 0; c < 3; ++c) {
    for (int bit = plans[c].low_bit; bit > 0; --bit) {
      script.push_back(
          ac_scan(c, 1, 63, static_cast<std::uint8_t>(bit), static_cast<std::uint8_t>(bit - 1)));
    }
  }
  return script;
}

ScanScript simple_progression() {
  return {dc_scan(0, 1),           ac_scan(0, 1, 5, 0, 2),  ac_scan(2, 1, 63, 0, 1),
          ac_scan(1, 1, 63, 0, 1), ac_scan(0, 6, 63, 0, 2), ac_scan(0, 1, 63, 2, 1),
          dc_scan(1, 0),           ac_scan(2, 1, 63, 1, 0), ac_scan(1, 1, 63, 1, 0),
          ac_scan(0, 1, 63, 1, 0)};
}

}  // namespace kel::jpeg
