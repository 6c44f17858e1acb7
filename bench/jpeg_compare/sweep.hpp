#pragma once
// Benchmark only: quality sweeps of our encoder, mozjpeg and plain libjpeg-turbo over the
// photos, scored by SSIMULACRA2, SSIM-Y and butteraugli, compared per quality range.
#include <filesystem>
#include <string>
#include <vector>

#include "codec/jpeg/techniques.hpp"

namespace kel::bench {

// Qualities every encoder is swept over; mozjpeg.mjs gets them from `kel_jpeg_compare qualities`.
const std::vector<int>& sweep_qualities();

// Names of the techniques that --without switches off.
std::vector<std::string> technique_names();

struct SweepOptions {
  JpegTechniques techniques;
  std::string label = "all techniques";
  std::vector<std::string> photos;  // names; empty: every photo
  bool butteraugli = true;
  bool detail = false;  // per photo as well
  unsigned threads = 0;
};

// Parses --without TECHNIQUE, --only NAME[,NAME...], --no-butteraugli, --detail, --threads N
// from argv[first..]; false on anything else.
bool parse_sweep_options(int argc, char** argv, int first, SweepOptions& options);

int sweep(const std::filesystem::path& dir, const SweepOptions& options);

}  // namespace kel::bench
