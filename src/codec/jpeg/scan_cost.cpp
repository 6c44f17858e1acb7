#include "codec/jpeg/scan_cost.hpp"

#include <algorithm>
#include <bit>

#include "codec/jpeg/huffman.hpp"

namespace kel::jpeg {
namespace {

constexpr int kMaxEndOfBlockRun = 0x7FFF;
// libjpeg flushes an end-of-block run before its buffer of correction bits overflows.
constexpr int kMaxBufferedCorrectionBits = 1000 - kBlockSize + 1;
constexpr double kScanHeaderBytes = 8;    // SOS marker, length, count, Ss, Se, Ah/Al
constexpr double kTableHeaderBytes = 21;  // DHT marker, length, class/id, 16 counts

// Bits of a scan's Huffman-coded data plus its raw bits. 32-bit counts: even the largest image
// has fewer than 2^32 coefficients.
struct Tally {
  std::array<std::uint32_t, 256> counts{};
  std::uint64_t raw_bits = 0;

  void symbol(int s) { ++counts[s]; }

  // Bytes of the coded data and of the table that codes it.
  double bytes() const {
    SymbolCounts wide{};
    std::copy(counts.begin(), counts.end(), wide.begin());
    const CodedSize coded = huffman_coded_size(wide);
    return static_cast<double>(coded.bits + raw_bits) / 8 +
           (coded.symbols > 0 ? kTableHeaderBytes + coded.symbols : 0);
  }
};

int bit_count(unsigned value) {
  return std::bit_width(value);
}

// An end-of-block run of n blocks: symbol (log2 n) << 4, then log2 n raw bits.
void end_run(Tally& tally, int& run) {
  if (run == 0) return;
  const int bits = bit_count(static_cast<unsigned>(run)) - 1;
  tally.symbol(bits << 4);
  tally.raw_bits += static_cast<unsigned>(bits);
  run = 0;
}

// Adds `blocks` blocks that end at once to an end-of-block run, sending the run each time it
// reaches the longest JPEG allows, as the coder does block by block.
void extend_run(Tally& tally, int& run, std::uint32_t blocks) {
  while (blocks > 0) {
    const std::uint32_t room = static_cast<std::uint32_t>(kMaxEndOfBlockRun - run);
    const std::uint32_t added = std::min(room, blocks);
    run += static_cast<int>(added);
    blocks -= added;
    if (run == kMaxEndOfBlockRun) end_run(tally, run);
  }
}

}  // namespace

ScanCost::ScanCost(const std::array<BlockPlane, 3>& planes) {
  for (int c = 0; c < 3; ++c) {
    const BlockPlane& plane = planes[c];
    Component& out = components_[c];
    out.across = plane.across;
    out.down = plane.down;
    out.h_samp = plane.h_samp;
    out.v_samp = plane.v_samp;
    const std::size_t count = std::size_t{plane.across} * plane.down;
    out.dc.reserve(count);
    out.first.reserve(count + 1);
    out.first.push_back(0);
    for (std::uint32_t y = 0; y < plane.down; ++y) {
      for (std::uint32_t x = 0; x < plane.across; ++x) {
        const std::int16_t* block = plane.block(x, y);
        out.dc.push_back(block[0]);
        int any = 0;
        for (int i = 1; i < kBlockSize; ++i) any |= block[i];
        if (any == 0) {
          out.first.push_back(static_cast<std::uint32_t>(out.position.size()));
          continue;
        }
        for (int k = 1; k < kBlockSize; ++k) {
          const int value = block[kZigzag[k]];
          if (value == 0) continue;
          out.position.push_back(static_cast<std::uint8_t>(k));
          out.magnitude.push_back(static_cast<std::uint16_t>(value < 0 ? -value : value));
        }
        out.first.push_back(static_cast<std::uint32_t>(out.position.size()));
      }
    }
  }
}

double ScanCost::dc_first(std::span<const int> components, int low_bit) const {
  // Y codes DC with table 0, chroma with table 1, as libjpeg assigns them.
  Tally tallies[2];
  int last[3] = {0, 0, 0};
  auto code = [&](int c, int value) {
    const int shifted = value >> low_bit;  // arithmetic shift, as libjpeg's point transform
    const int diff = shifted - last[c];
    last[c] = shifted;
    const int bits = bit_count(static_cast<unsigned>(diff < 0 ? -diff : diff));
    Tally& tally = tallies[c == 0 ? 0 : 1];
    tally.symbol(bits);
    tally.raw_bits += static_cast<unsigned>(bits);
  };
  if (components.size() == 1) {
    const Component& comp = components_[components[0]];
    for (const std::int16_t dc : comp.dc) code(components[0], dc);
  } else {
    // Interleaved: whole MCUs, in which blocks past the component's edge repeat the previous DC.
    // MCUs follow the frame's largest sampling factors, luma's, whichever components take part.
    const Component& luma = components_[0];
    const auto max_h = static_cast<std::uint32_t>(luma.h_samp);
    const auto max_v = static_cast<std::uint32_t>(luma.v_samp);
    const std::uint32_t mcus_across = (luma.across + max_h - 1) / max_h;
    const std::uint32_t mcus_down = (luma.down + max_v - 1) / max_v;
    for (std::uint32_t my = 0; my < mcus_down; ++my) {
      for (std::uint32_t mx = 0; mx < mcus_across; ++mx) {
        for (const int c : components) {
          const Component& comp = components_[c];
          for (int v = 0; v < comp.v_samp; ++v) {
            for (int h = 0; h < comp.h_samp; ++h) {
              const std::uint32_t x = mx * static_cast<std::uint32_t>(comp.h_samp) + h;
              const std::uint32_t y = my * static_cast<std::uint32_t>(comp.v_samp) + v;
              if (x < comp.across && y < comp.down) {
                code(c, comp.dc[std::size_t{y} * comp.across + x]);
              } else {
                code(c, last[c] << low_bit);  // a repeat: difference 0
              }
            }
          }
        }
      }
    }
  }
  return tallies[0].bytes() + tallies[1].bytes() + kScanHeaderBytes +
         2.0 * static_cast<double>(components.size());
}

ScanCost::BandPrices ScanCost::ac_first(int component, std::span<const int> ends,
                                        int low_bit) const {
  // A coefficient codes the same symbol in every band that holds it and the coefficient coded
  // before it: bands differ only in where they start (a band's first coefficient counts its run
  // from the band's start) and where they stop (the end-of-block runs). So each symbol is
  // tallied once, against the narrowest band end that holds it and the range of band starts
  // that share it (as a difference over starts), and only the end-of-block runs are followed
  // band by band.
  const Component& comp = components_[component];
  const int n = static_cast<int>(ends.size());
  std::array<int, kMaxBandEnds> starts{};
  for (int i = 0; i < n; ++i) starts[i] = i == 0 ? 1 : ends[i - 1] + 1;
  std::array<int, kBlockSize> band_of{};  // narrowest band end holding position k
  for (int k = 1, j = 0; k < kBlockSize; ++k) {
    while (k > ends[j]) ++j;
    band_of[k] = j;
  }

  // symbols[i][j]: difference over i of the symbols coded in band end j.
  std::vector<Tally> symbols(static_cast<std::size_t>((n + 1) * n));
  auto symbols_at = [&](int i, int j) -> Tally& {
    return symbols[static_cast<std::size_t>(i * n + j)];
  };
  // One coefficient's symbols, after a zero run of `run`, for the starts from .. until - 1.
  auto tally_for_starts = [&](int from, int until, int band, int run, int bits) {
    Tally& add = symbols_at(from, band);
    Tally& remove = symbols_at(until, band);
    for (; run > 15; run -= 16) {
      add.symbol(kZeroRun16);
      --remove.counts[kZeroRun16];
    }
    add.symbol((run << 4) | bits);
    --remove.counts[(run << 4) | bits];
    add.raw_bits += static_cast<unsigned>(bits);
    remove.raw_bits -= static_cast<unsigned>(bits);
  };
  struct Run {
    int length = 0;
    Tally tally;
  };
  std::vector<Run> runs(static_cast<std::size_t>(n * n));  // band (i, j) at i * n + j

  // Blocks with nothing to code end every band at once; a streak of them is added to every
  // band's run together, before the next block with something.
  std::uint32_t empty_streak = 0;
  auto add_streak = [&] {
    if (empty_streak == 0) return;
    for (int i = 0; i < n; ++i) {
      for (int j = i; j < n; ++j) {
        Run& run = runs[static_cast<std::size_t>(i * n + j)];
        extend_run(run.tally, run.length, empty_streak);
      }
    }
    empty_streak = 0;
  };

  const std::size_t blocks = comp.first.size() - 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    // first_from[i]: first coded position at or after starts[i]; last_to[j]: last coded position
    // at or before ends[j]. 64 and 0 stand for none.
    std::array<int, kMaxBandEnds> first_from, last_to;
    first_from.fill(kBlockSize);
    last_to.fill(0);
    bool coded_any = false;
    for (std::uint32_t e = comp.first[b]; e < comp.first[b + 1] && !coded_any; ++e) {
      coded_any = (comp.magnitude[e] >> low_bit) != 0;
    }
    if (!coded_any) {
      ++empty_streak;
      continue;
    }
    add_streak();
    int previous = 0;    // last coded position so far, 0 for none
    int next_start = 0;  // first start index not yet passed
    for (std::uint32_t e = comp.first[b]; e < comp.first[b + 1]; ++e) {
      const int k = comp.position[e];
      const unsigned value = comp.magnitude[e] >> low_bit;
      if (value == 0) continue;
      const int bits = bit_count(value);
      const int band = band_of[k];
      // Starts at or before the previous coded coefficient share its run.
      const int sharing = next_start;  // starts[0 .. sharing - 1] <= previous
      if (sharing > 0) tally_for_starts(0, sharing, band, k - previous - 1, bits);
      // Starts after it and at or before k: this coefficient opens their band.
      for (; next_start < n && starts[next_start] <= k; ++next_start) {
        first_from[next_start] = k;
        tally_for_starts(next_start, next_start + 1, band, k - starts[next_start], bits);
      }
      last_to[band] = k;
      previous = k;
    }
    for (int j = 1; j < n; ++j) last_to[j] = std::max(last_to[j], last_to[j - 1]);

    for (int i = 0; i < n; ++i) {
      for (int j = i; j < n; ++j) {
        Run& run = runs[static_cast<std::size_t>(i * n + j)];
        const bool coded = first_from[i] <= ends[j];
        if (coded) end_run(run.tally, run.length);
        if ((!coded || last_to[j] < ends[j]) && ++run.length == kMaxEndOfBlockRun) {
          end_run(run.tally, run.length);
        }
      }
    }
  }

  add_streak();

  BandPrices prices{};
  for (int j = 0; j < n; ++j) {
    // Prefix sums: over starts, then over band ends.
    for (int i = 1; i < n; ++i) {
      Tally& t = symbols_at(i, j);
      const Tally& before = symbols_at(i - 1, j);
      for (int s = 0; s < 256; ++s) t.counts[s] += before.counts[s];
      t.raw_bits += before.raw_bits;
    }
  }
  for (int i = 0; i < n; ++i) {
    Tally sum;
    for (int j = i; j < n; ++j) {
      const Tally& t = symbols_at(i, j);
      for (int s = 0; s < 256; ++s) sum.counts[s] += t.counts[s];
      sum.raw_bits += t.raw_bits;
      Run& run = runs[static_cast<std::size_t>(i * n + j)];
      end_run(run.tally, run.length);
      Tally band = run.tally;
      for (int s = 0; s < 256; ++s) band.counts[s] += sum.counts[s];
      band.raw_bits += sum.raw_bits;
      prices[i][j] = band.bytes() + kScanHeaderBytes + 2;
    }
  }
  return prices;
}

double ScanCost::ac_first(int component, int start, int end, int low_bit) const {
  const Component& comp = components_[component];
  Tally tally;
  int end_of_block_run = 0;
  const std::size_t blocks = comp.first.size() - 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    int last = start - 1;
    for (std::uint32_t i = comp.first[b]; i < comp.first[b + 1]; ++i) {
      const int k = comp.position[i];
      if (k < start) continue;
      if (k > end) break;
      const unsigned value = comp.magnitude[i] >> low_bit;
      if (value == 0) continue;
      end_run(tally, end_of_block_run);
      int run = k - last - 1;
      for (; run > 15; run -= 16) tally.symbol(kZeroRun16);
      const int bits = bit_count(value);
      tally.symbol((run << 4) | bits);
      tally.raw_bits += static_cast<unsigned>(bits);
      last = k;
    }
    if (last < end && ++end_of_block_run == kMaxEndOfBlockRun) end_run(tally, end_of_block_run);
  }
  end_run(tally, end_of_block_run);
  return tally.bytes() + kScanHeaderBytes + 2;
}

double ScanCost::ac_refine(int component, int start, int end, int high_bit, int low_bit) const {
  (void)high_bit;  // the bits above low_bit are known; only their count matters here
  const Component& comp = components_[component];
  Tally tally;
  int end_of_block_run = 0;
  int buffered_with_run = 0;  // correction bits waiting for the end-of-block run
  auto flush = [&] {
    end_run(tally, end_of_block_run);
    buffered_with_run = 0;
  };
  const std::size_t blocks = comp.first.size() - 1;
  for (std::size_t b = 0; b < blocks; ++b) {
    const std::uint32_t begin = comp.first[b], finish = comp.first[b + 1];
    // The last coefficient that becomes nonzero in this scan: zero runs before it need ZRLs.
    int newly_last = -1;
    for (std::uint32_t i = begin; i < finish; ++i) {
      const int k = comp.position[i];
      if (k >= start && k <= end && (comp.magnitude[i] >> low_bit) == 1) newly_last = k;
    }
    int run = 0;       // zero-history coefficients since the last symbol
    int buffered = 0;  // correction bits since the last symbol
    int last = start - 1;
    for (std::uint32_t i = begin; i < finish; ++i) {
      const int k = comp.position[i];
      if (k < start) continue;
      if (k > end) break;
      const unsigned value = comp.magnitude[i] >> low_bit;
      if (value == 0) continue;
      run += k - last - 1;
      last = k;
      while (run > 15 && k <= newly_last) {
        flush();
        tally.symbol(kZeroRun16);
        run -= 16;
        buffered = 0;
      }
      ++tally.raw_bits;  // correction bit, or the sign of a new coefficient
      if (value > 1) {
        ++buffered;
        continue;
      }
      flush();
      tally.symbol((run << 4) | 1);
      run = 0;
      buffered = 0;
    }
    run += end - last;
    if (run > 0 || buffered > 0) {
      ++end_of_block_run;
      buffered_with_run += buffered;
      if (end_of_block_run == kMaxEndOfBlockRun || buffered_with_run > kMaxBufferedCorrectionBits) {
        flush();
      }
    }
  }
  flush();
  return tally.bytes() + kScanHeaderBytes + 2;
}

}  // namespace kel::jpeg
