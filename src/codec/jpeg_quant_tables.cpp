#include "codec/jpeg_quant_tables.hpp"

#include <algorithm>

namespace kel::jpeg {
namespace {

constexpr QuantTable kLuma = {16,  11,  10,  16,  24, 40, 51,  61,  12,  12,  14,  19,  26,
                              58,  60,  55,  14,  13, 16, 24,  40,  57,  69,  56,  14,  17,
                              22,  29,  51,  87,  80, 62, 18,  22,  37,  56,  68,  109, 103,
                              77,  24,  35,  55,  64, 81, 104, 113, 92,  49,  64,  78,  87,
                              103, 121, 120, 101, 72, 92, 95,  98,  112, 100, 103, 99};

constexpr QuantTable kChroma = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

QuantTable scaled(const QuantTable& base, int scale) {
  QuantTable table{};
  for (int i = 0; i < kBlockSize; ++i) {
    const long step = (static_cast<long>(base[i]) * scale + 50) / 100;
    table[i] = static_cast<std::uint16_t>(std::clamp(step, 1L, 32767L));
  }
  return table;
}

}  // namespace

QuantTables quant_tables(int quality) {
  quality = std::clamp(quality, 1, 100);
  const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
  return {scaled(kLuma, scale), scaled(kChroma, scale)};
}

}  // namespace kel::jpeg
