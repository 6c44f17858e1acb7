#pragma once
// Benchmark only: bytes at equal quality, BD-rate style. Each encoder's sweep gives points
// (metric, bytes); the cheapest file reaching each metric level forms its curve, log bytes are
// interpolated linearly in the metric, and two curves are compared over the metric interval
// both cover.
#include <optional>
#include <vector>

namespace kel::bench {

struct RatePoint {
  double metric = 0;  // higher is better
  double bytes = 0;
};

// Mean ratio (geometric) of a's bytes to b's at equal metric over the interval both sweeps
// cover; nullopt when they do not overlap.
std::optional<double> bd_ratio(std::vector<RatePoint> a, std::vector<RatePoint> b);

}  // namespace kel::bench
