#include "codec/jpeg/quantize.hpp"

#include <algorithm>
#include <cmath>

#include "codec/jpeg/dct.hpp"
#include "codec/jpeg/dering.hpp"
#include "codec/jpeg/huffman.hpp"
#include "codec/jpeg/trellis.hpp"

namespace kel::jpeg {
namespace {

// What one bit is worth in squared error, the error measured in quantiser steps: measured on
// photographs for the fewest bytes at equal luma SSIM (the optimum is flat from 12 to 24).
constexpr float kErrorWeight = 16;

// How far past white or black deringing may take a clipped sample.
constexpr float kMaxOvershoot = 16;

// The transform in fixed point with 4 fraction bits: coefficients of 8-bit samples, even
// deringed ones, stay well within +-2047, and 1/32 is far below any quantiser step.
constexpr float kTransformScale = 16;

void store_transform(const float* dct, std::int16_t* block) {
  for (int i = 0; i < kBlockSize; ++i) {
    const float scaled = std::clamp(dct[i] * kTransformScale, -32767.0f, 32767.0f);
    block[i] = static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
  }
}

void load_transform(const std::int16_t* block, float* dct) {
  for (int i = 0; i < kBlockSize; ++i) dct[i] = static_cast<float>(block[i]) / kTransformScale;
}

void load_block(const SampleStrip& strip, std::uint32_t block_x, std::uint32_t strip_block_y,
                float* samples) {
  for (int y = 0; y < kBlockSide; ++y) {
    const std::uint8_t* row = strip.row(strip_block_y * kBlockSide + y) + block_x * kBlockSide;
    for (int x = 0; x < kBlockSide; ++x) samples[y * kBlockSide + x] = row[x] - 128.0f;
  }
}

// Calls visit(component, block, dct) for every block of the frame.
template <typename Visit>
void for_each_block(YccConverter& converter, const std::array<BlockPlane, 3>& blocks,
                    bool deringing, Visit&& visit) {
  float samples[kBlockSize];
  float dct[kBlockSize];
  for (std::uint32_t mcu_row = 0; mcu_row < converter.mcu_rows(); ++mcu_row) {
    converter.convert(mcu_row);
    for (int c = 0; c < 3; ++c) {
      const BlockPlane& plane = blocks[c];
      for (int r = 0; r < plane.v_samp; ++r) {
        const std::uint32_t by =
            mcu_row * static_cast<std::uint32_t>(plane.v_samp) + static_cast<std::uint32_t>(r);
        if (by >= plane.down) break;
        for (std::uint32_t bx = 0; bx < plane.across; ++bx) {
          load_block(converter.strip(c), bx, static_cast<std::uint32_t>(r), samples);
          // Only luma: a clipped luma sample is pure white or black in every channel.
          if (c == 0 && deringing) dering_clipped(samples, kMaxOvershoot);
          forward_dct(samples, dct);
          visit(c, plane.block(bx, by), dct);
        }
      }
    }
  }
}

}  // namespace

void quantize_frame(YccConverter& converter, const QuantTables& tables,
                    const QuantizeOptions& options, const std::array<BlockPlane, 3>& blocks) {
  const Rounder rounders[2] = {Rounder(tables.luma), Rounder(tables.chroma)};
  if (!options.trellis) {
    for_each_block(converter, blocks, options.deringing,
                   [&](int c, std::int16_t* block, const float* dct) {
                     rounders[c == 0 ? 0 : 1].quantize(dct, block);
                   });
    return;
  }

  // Luma and chroma have their own Huffman tables in every scan, so their own bit prices, which
  // come from the rounded coefficients of the whole frame. The transform is kept in the blocks
  // meanwhile, in fixed point, so that the trellis pass need not make it again.
  SymbolCounts counts[2] = {};
  for_each_block(converter, blocks, options.deringing,
                 [&](int c, std::int16_t* block, const float* dct) {
                   std::int16_t rounded[kBlockSize];
                   rounders[c == 0 ? 0 : 1].quantize(dct, rounded);
                   count_ac_symbols(rounded, counts[c == 0 ? 0 : 1]);
                   store_transform(dct, block);
                 });
  const Trellis trellis[2] = {Trellis(tables.luma, kErrorWeight, ac_rates(counts[0])),
                              Trellis(tables.chroma, kErrorWeight, ac_rates(counts[1]))};
  for (int c = 0; c < 3; ++c) {
    const BlockPlane& plane = blocks[c];
    for (std::uint32_t by = 0; by < plane.down; ++by) {
      for (std::uint32_t bx = 0; bx < plane.across; ++bx) {
        std::int16_t* block = plane.block(bx, by);
        float dct[kBlockSize];
        load_transform(block, dct);
        trellis[c == 0 ? 0 : 1].quantize(dct, block);
      }
    }
  }
}

}  // namespace kel::jpeg
