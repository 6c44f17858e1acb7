#pragma once
// Huffman code lengths as the JPEG encoder's rate estimates see them.
#include <array>
#include <cstdint>

namespace kel::jpeg {

using SymbolCounts = std::array<std::uint64_t, 256>;
using CodeLengths = std::array<std::uint8_t, 256>;

// Lengths of the optimal prefix code for the counted symbols, limited to 16 bits the way the
// JPEG standard's Annex K does it; symbols never counted get length 0.
CodeLengths huffman_code_lengths(const SymbolCounts& counts);

// Bits of all counted symbols under that code (the sum of count x length), and how many
// symbols it has: what a scan's data and its table cost.
struct CodedSize {
  std::uint64_t bits = 0;
  int symbols = 0;
};
CodedSize huffman_coded_size(const SymbolCounts& counts);

// Symbols of the sequential AC code: (zero run << 4) | magnitude bits, EOB and ZRL.
inline constexpr std::uint8_t kEndOfBlock = 0x00;
inline constexpr std::uint8_t kZeroRun16 = 0xF0;

// Counts the sequential AC symbols of one quantised block (natural order) into `counts`.
void count_ac_symbols(const std::int16_t* block, SymbolCounts& counts);

}  // namespace kel::jpeg
