/*
 * UTF-8 helpers built on decode_one, which accepts only shortest-form sequences of scalar values
 * up to 0x10FFFF. Validation, repair, trimming and prefixing all walk the text one sequence at a
 * time. Repair puts one kReplacement in place of each maximal invalid prefix that invalid_span
 * measures, while trimming and prefixing step over an invalid byte as one unit.
 */
#include "base/text.hpp"

#include <cstdint>

namespace kel {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `pos`, 0 if invalid; decoded code point in `out`.
std::size_t decode_one(std::string_view s, std::size_t pos, char32_t& out) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(pos);
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  // Lead bytes 0xC0, 0xC1 and 0xF5 upward fall to the else branch; the min check below catches the
  // other overlong forms, e.g. E0 80 80 decodes to 0, below 0x800.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid as a whole.
  if (pos + len > s.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    const std::uint8_t b = byte(pos + i);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // Surrogate code points are rejected even when well formed.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  out = cp;
  return len;
}

// How many bytes an invalid sequence at `pos` spans (the maximal invalid prefix, as WHATWG does).
std::size_t invalid_span(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<std::uint8_t>(s[pos]);
  std::size_t len = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    // The second byte's range is narrowed for E0, ED, F0 and F4 so the span ends where decode_one
    // first fails: "E0 80" spans 1 because 0x80 is below 0xA0, and the stray 0x80 then spans 1 on
    // its own, giving two replacements.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  std::size_t i = 1;
  // A valid but truncated start at the end of the text is one span, e.g. a final "E2 82" spans 2
  // and yields a single replacement.
  for (; i < len && pos + i < s.size(); ++i) {
    const auto b = static_cast<std::uint8_t>(s[pos + i]);
    if (i == 1 ? (b < lo || b > hi) : ((b & 0xC0) != 0x80)) break;
  }
  return i;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  char32_t cp;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = decode_one(bytes, pos, cp);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t cp;
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t n = decode_one(bytes, pos, cp);
    if (n) {
      out.append(bytes.substr(pos, n));
      pos += n;
    } else {
      out.append(kReplacement);
      // invalid_span is always at least 1, so the loop always advances.
      pos += invalid_span(bytes, pos);
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_leading_unicode_space(std::string_view text) {
  std::size_t pos = 0;
  char32_t cp;
  while (pos < text.size()) {
    const std::size_t n = decode_one(text, pos, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    pos += n;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_space(std::string_view text) {
  text = trim_leading_unicode_space(text);
  // Scan forward, remembering where the last non-space character ended.
  std::size_t pos = 0, end = 0;
  char32_t cp;
  while (pos < text.size()) {
    std::size_t n = decode_one(text, pos, cp);
    // An invalid byte counts as content, so trailing trimming never drops it or cuts after it.
    if (n == 0) {
      n = 1;
      end = pos + 1;
    } else if (!is_unicode_space(cp)) {
      end = pos + n;
    }
    pos += n;
  }
  return text.substr(0, end);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes 0x80 and up are left alone, so valid UTF-8 stays valid.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  char32_t cp;
  for (std::size_t i = 0; i < count && pos < text.size(); ++i) {
    const std::size_t n = decode_one(text, pos, cp);
    // count is in sequences, an invalid byte counting as one, so a multi-byte character is never
    // split.
    pos += n ? n : 1;
  }
  return text.substr(0, pos);
}

}  // namespace kel
