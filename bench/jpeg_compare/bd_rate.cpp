/*
 * Implements bd_ratio. Each sweep is first cut down to its cost front, the points that no other
 * point beats on both metric and bytes. Log bytes along each front are then interpolated linearly
 * in the metric and sampled at 200 points across the metric interval both fronts share. The mean
 * log difference is exponentiated into a byte ratio.
 */
#include "bd_rate.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kel::bench {
namespace {

// Points no other point beats on both counts, by ascending metric (so ascending bytes).
std::vector<RatePoint> cheapest_front(std::vector<RatePoint> points) {
  // Drops non-finite metrics and non-positive byte counts, since their logs are undefined.
  std::erase_if(points,
                [](const RatePoint& p) { return !std::isfinite(p.metric) || p.bytes <= 0; });
  std::sort(points.begin(), points.end(),
            [](const RatePoint& x, const RatePoint& y) { return x.metric < y.metric; });
  std::vector<RatePoint> front;
  double cheapest = std::numeric_limits<double>::infinity();
  // Walks from the highest metric down and keeps a point only if it is strictly cheaper than every
  // point above it. For example, (80, 500), (70, 600), (60, 400) keeps 60 and 80.
  for (auto it = points.rbegin(); it != points.rend(); ++it) {
    if (it->bytes < cheapest) {
      cheapest = it->bytes;
      front.push_back(*it);
    }
  }
  std::reverse(front.begin(), front.end());
  return front;
}

double log_bytes_at(const std::vector<RatePoint>& front, double metric) {
  std::size_t i = 1;
  while (i + 1 < front.size() && front[i].metric < metric) ++i;
  const RatePoint& a = front[i - 1];
  const RatePoint& b = front[i];
  // Two points with equal metrics would divide by zero, so t = 1 takes b's bytes.
  const double t = b.metric == a.metric ? 1.0 : (metric - a.metric) / (b.metric - a.metric);
  return std::log(a.bytes) + t * (std::log(b.bytes) - std::log(a.bytes));
}

}  // namespace

std::optional<double> bd_ratio(std::vector<RatePoint> a, std::vector<RatePoint> b) {
  const std::vector<RatePoint> fa = cheapest_front(std::move(a));
  const std::vector<RatePoint> fb = cheapest_front(std::move(b));
  if (fa.size() < 2 || fb.size() < 2) return std::nullopt;
  const double low = std::max(fa.front().metric, fb.front().metric);
  const double high = std::min(fa.back().metric, fb.back().metric);
  if (!(high > low)) return std::nullopt;
  constexpr int kSamples = 200;
  double sum = 0;
  for (int i = 0; i < kSamples; ++i) {
    // Samples the midpoints of 200 equal slices, which never lie exactly on the interval's ends.
    const double m = low + (high - low) * (i + 0.5) / kSamples;
    sum += log_bytes_at(fa, m) - log_bytes_at(fb, m);
  }
  return std::exp(sum / kSamples);
}

}  // namespace kel::bench
