// Benchmark only: bytes at equal SSIMULACRA2 of two labelled AVIF sweeps, BD-rate style.
//   kel_avif_compare SCORES.tsv LABEL BASE_LABEL
// SCORES.tsv lines: label, quality, photo, bytes, score (tab-separated), as run.sh writes them.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "jpeg_compare/bd_rate.hpp"

namespace {

using Sweeps = std::map<std::string, std::map<std::string, std::vector<kel::bench::RatePoint>>>;

// Groups rows first by label and then by photo, and keeps each row as a point with the score as
// the metric and the byte count as the cost. The quality column is read but not kept. A line that
// does not hold three tab-separated fields followed by two numbers is skipped without notice.
Sweeps read_scores(const char* path) {
  Sweeps sweeps;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string label, quality, photo;
    double bytes = 0, score = 0;
    if (std::getline(fields, label, '\t') && std::getline(fields, quality, '\t') &&
        std::getline(fields, photo, '\t') && fields >> bytes >> score) {
      sweeps[label][photo].push_back({score, bytes});
    }
  }
  return sweeps;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: kel_avif_compare SCORES.tsv LABEL BASE_LABEL\n", stderr);
    return 2;
  }
  Sweeps sweeps = read_scores(argv[1]);
  // A label that is not in the file is inserted as an empty entry by operator[], so it yields no
  // photos and a return of 1, not an error.
  const auto& ours = sweeps[argv[2]];
  const auto& base = sweeps[argv[3]];
  double log_sum = 0;
  int compared = 0;
  // Only photos found under both labels are compared, in base's key order.
  for (const auto& [photo, points] : base) {
    const auto found = ours.find(photo);
    if (found == ours.end()) continue;
    const auto ratio = kel::bench::bd_ratio(found->second, points);
    if (!ratio) {
      std::printf("%-32s no common SSIMULACRA2 range\n", photo.c_str());
      continue;
    }
    std::printf("%-32s %.4f\n", photo.c_str(), *ratio);
    // Averaging logs and exponentiating gives the geometric mean. For example, ratios 0.9 and 1.1
    // give sqrt(0.99), about 0.995.
    log_sum += std::log(*ratio);
    ++compared;
  }
  // Returns 1 when no photo could be compared, which also keeps the mean below from dividing by
  // zero.
  if (compared == 0) return 1;
  std::printf("bytes of %s / %s at equal SSIMULACRA2 (geometric mean of %d photos): %.4f\n",
              argv[2], argv[3], compared, std::exp(log_sum / compared));
  return 0;
}
