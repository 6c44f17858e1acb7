#pragma once
// Progressive scan scripts of the JPEG encoder.
#include <cstdint>
#include <vector>

namespace kel::jpeg {

class ScanCost;

struct Scan {
  std::uint8_t component_count = 1;
  std::uint8_t components[3] = {0, 0, 0};
  std::uint8_t spectral_start = 0;  // Ss
  std::uint8_t spectral_end = 0;    // Se
  std::uint8_t high_bit = 0;        // Ah: 0 for a first scan, else the previous scan's Al
  std::uint8_t low_bit = 0;         // Al: point transform
};

using ScanScript = std::vector<Scan>;

// libjpeg's jpeg_simple_progression script for three YCbCr components.
ScanScript simple_progression();

// The smallest script among: DC interleaved or apart; for each component, its AC coefficients
// split into spectral bands at a few frequencies, sent whole, or for luma also with its lowest
// bit in a refinement scan.
ScanScript search_scans(const ScanCost& cost);

}  // namespace kel::jpeg
