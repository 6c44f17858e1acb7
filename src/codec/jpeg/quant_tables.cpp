#include "codec/jpeg/quant_tables.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <new>

#include "codec/jpeg/jump_error.hpp"

namespace kel::jpeg {
namespace {

// N. Robidoux's luma table (natural order), mozjpeg's default for both components.
// clang-format off
constexpr QuantTable kRobidoux = {
    16, 16,  16,  18,  25,  37,  56,  85,
    16, 17,  20,  27,  34,  40,  53,  75,
    16, 20,  24,  31,  43,  62,  91,  135,
    18, 27,  31,  40,  53,  74,  106, 156,
    25, 34,  43,  53,  69,  94,  131, 189,
    37, 40,  62,  74,  94,  124, 169, 238,
    56, 53,  91,  106, 131, 169, 226, 311,
    85, 75,  135, 156, 189, 238, 311, 418};
// clang-format on

// How far the luma table is flattened: the power its steps, relative to the DC step, are
// raised to, from 0.9 at quality 50 and below to 0.6 at 95 and above.
float luma_flattening(int quality) {
  const float t = std::clamp((static_cast<float>(quality) - 50.0f) / 45.0f, 0.0f, 1.0f);
  return 0.9f - 0.3f * t;
}
constexpr float kChromaFlattening = 0.8f;
constexpr int kFullChromaScalePercent = 150;
constexpr float kDcFactor = 0.6f;

using BasicTable = std::array<unsigned int, kBlockSize>;

BasicTable flattened(const QuantTable& table, float power) {
  BasicTable out{};
  const float dc = table[0];
  for (int i = 0; i < kBlockSize; ++i) {
    out[i] = static_cast<unsigned int>(std::lround(dc * std::pow(table[i] / dc, power)));
  }
  return out;
}

QuantTable to_table(const JQUANT_TBL& table) {
  QuantTable out{};
  std::copy_n(table.quantval, kBlockSize, out.begin());
  return out;
}

// Reads tables off a compressor that is never started: `set` fills quant_tbl_ptrs[0] and [1].
template <typename Set>
QuantTables libjpeg_tables(Set&& set) {
  jpeg_compress_struct cinfo{};
  JumpErrorManager error{};
  cinfo.err = jump_on_error(error);
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&cinfo);
    throw std::bad_alloc();  // setting tables fails only when the library has no memory
  }
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  jpeg_set_defaults(&cinfo);
  set(cinfo);
  const QuantTables tables{to_table(*cinfo.quant_tbl_ptrs[0]), to_table(*cinfo.quant_tbl_ptrs[1])};
  jpeg_destroy_compress(&cinfo);
  return tables;
}

}  // namespace

QuantTables quant_tables(int quality) {
  return libjpeg_tables([&](jpeg_compress_struct& cinfo) {
    jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), FALSE);
  });
}

QuantTables perceptual_tables(int quality, bool full_chroma) {
  // Annex K's chroma table is what libjpeg scales to quality 50 unchanged.
  const QuantTable annex_chroma = quant_tables(50).chroma;
  const int scale = jpeg_quality_scaling(std::clamp(quality, 1, 100));
  return libjpeg_tables([&](jpeg_compress_struct& cinfo) {
    const BasicTable luma = flattened(kRobidoux, luma_flattening(quality));
    jpeg_add_quant_table(&cinfo, 0, luma.data(), scale, TRUE);
    const BasicTable chroma =
        full_chroma ? flattened(annex_chroma, 1.0f) : flattened(kRobidoux, kChromaFlattening);
    const int chroma_scale = full_chroma ? scale * kFullChromaScalePercent / 100 : scale;
    jpeg_add_quant_table(&cinfo, 1, chroma.data(), chroma_scale, TRUE);
  });
}

void refine_dc(QuantTable& table) {
  table[0] = static_cast<std::uint16_t>(std::max(1L, std::lround(table[0] * kDcFactor)));
}

}  // namespace kel::jpeg
