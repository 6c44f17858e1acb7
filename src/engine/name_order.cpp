#include "engine/name_order.hpp"

#include <cstddef>

namespace kel {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

unsigned char folded(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 'A' && byte <= 'Z' ? static_cast<unsigned char>(byte - 'A' + 'a') : byte;
}

// The digit run at `pos` without its leading zeros; `pos` moves past the whole run.
std::string_view number_at(std::string_view text, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  std::size_t significant = start;
  while (significant + 1 < pos && text[significant] == '0') ++significant;
  return text.substr(significant, pos - significant);
}

// Negative, zero or positive as `a` comes before, with or after `b`.
int compare_naturally(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::string_view x = number_at(a, i);
      const std::string_view y = number_at(b, j);
      if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
      if (const int order = x.compare(y); order != 0) return order;
      continue;
    }
    // UTF-8 bytes compare as their code points do.
    const unsigned char x = folded(a[i++]);
    const unsigned char y = folded(b[j++]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

}  // namespace

bool natural_name_less(std::string_view a, std::string_view b) {
  if (const int order = compare_naturally(a, b); order != 0) return order < 0;
  return a < b;
}

}  // namespace kel
