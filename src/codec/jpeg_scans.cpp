/*
 * Builds a fixed progressive scan script. DC of all three components goes first at reduced
 * precision, then AC bands per component, then refinement scans that lower each to bit zero.
 */
#include "codec/jpeg_scans.hpp"

namespace kel::jpeg {
namespace {

Scan dc_scan(std::uint8_t high_bit, std::uint8_t low_bit) {
  return Scan{3, {0, 1, 2}, 0, 0, high_bit, low_bit};
}

Scan ac_scan(std::uint8_t component, std::uint8_t start, std::uint8_t end, std::uint8_t high_bit,
             std::uint8_t low_bit) {
  return Scan{1, {component, 0, 0}, start, end, high_bit, low_bit};
}

}  // namespace

// Each refinement follows its first pass: DC (1, 0) after (0, 1), and luma AC (2, 1) and then (1,
// 0) after its passes at low bit 2.
ScanScript simple_progression() {
  return {dc_scan(0, 1),         ac_scan(0, 1, 5, 0, 2),  ac_scan(2, 1, 63, 0, 1),
          ac_scan(1, 1, 63, 0, 1), ac_scan(0, 6, 63, 0, 2), ac_scan(0, 1, 63, 2, 1),
          dc_scan(1, 0),         ac_scan(2, 1, 63, 1, 0), ac_scan(1, 1, 63, 1, 0),
          ac_scan(0, 1, 63, 1, 0)};
}

}  // namespace kel::jpeg
