/*
 * Turns raw failure text and error codes into the user-facing messages. humanize_error makes the
 * text valid UTF-8 and trims it. Text that already starts like a user message is kept as it is.
 * Otherwise the first keyword that matches in the lowercased text picks a fixed message, and
 * anything else becomes kFailedPrefix plus a cut-down copy of the text. io_error_message and
 * humanize_quantizer_error map known kinds and codes first, then fall back to humanize_error.
 */
#include "codec/messages.hpp"

#include <array>
#include <utility>

#include "base/text.hpp"

namespace kel {
namespace {

// Text starting with one of these is already a user message and is returned trimmed but otherwise
// unchanged.
constexpr std::array<std::string_view, 5> kKeptPrefixes = {"无法", "没有", "图片", "文件不存在",
                                                           "处理失败"};

// Checked in order and the first match wins, so "invalid permission" gives kPermission rather than
// kDamaged.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kKeys = {{
    {"unsupported", msg::kUnrecognized},
    {"unrecognized", msg::kUnrecognized},
    {"unknown format", msg::kUnrecognized},
    {"not found", msg::kNotFound},
    {"no such file", msg::kNotFound},
    {"os error 2", msg::kNotFound},
    {"permission", msg::kPermission},
    {"os error 13", msg::kPermission},
    {"os error 1", msg::kPermission},
    {"corrupt", msg::kDamaged},
    {"premature", msg::kDamaged},
    {"truncated", msg::kDamaged},
    {"invalid", msg::kDamaged},
}};

// An OS error code key matches only that exact code: "os error 2" is not "os error 21".
bool contains_key(std::string_view text, std::string_view key) {
  const bool numeric = key.starts_with("os error ");
  // Every occurrence is tried. In "os error 21; os error 2" the first hit is followed by '1' and
  // rejected, and the second, at the end, matches.
  for (std::size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
    const std::size_t end = at + key.size();
    if (!numeric || end == text.size() || text[end] < '0' || text[end] > '9') return true;
  }
  return false;
}

}  // namespace

std::string humanize_error(std::string_view text) {
  // Texts may come from anywhere; cut and compare only valid UTF-8.
  const std::string valid = to_valid_utf8(text);
  const std::string_view trimmed = trim_unicode_space(valid);
  if (trimmed.empty()) return std::string(msg::kFailed);
  for (std::string_view prefix : kKeptPrefixes) {
    if (trimmed.starts_with(prefix)) return std::string(trimmed);
  }
  const std::string lower = ascii_lower(trimmed);
  for (const auto& [key, message] : kKeys) {
    if (contains_key(lower, key)) return std::string(message);
  }
  std::string out(msg::kFailedPrefix);
  // The detail comes from trimmed, not lower, so the failure's own casing is shown.
  out += utf8_prefix(trimmed, FAILURE_DETAIL_LIMIT);
  return out;
}

std::string io_error_message(const IoError& error) {
  switch (error.kind) {
    case IoKind::NotFound:
      return std::string(msg::kNotFound);
    case IoKind::PermissionDenied:
      return std::string(msg::kPermission);
    case IoKind::Other:
      break;
  }
  // Only the Other kind reaches here, and its text goes through keyword matching.
  return humanize_error(error.text);
}

std::string humanize_quantizer_error(int code) {
  std::string_view name;
  switch (code) {
    case 99:
      name = "QUALITY_TOO_LOW";
      break;
    case 100:
      name = "VALUE_OUT_OF_RANGE";
      break;
    case 101:
      name = "OUT_OF_MEMORY";
      break;
    case 102:
      name = "ABORTED";
      break;
    case 103:
      name = "INTERNAL_ERROR";
      break;
    case 104:
      name = "BUFFER_TOO_SMALL";
      break;
    case 105:
      name = "INVALID_POINTER";
      break;
    case 106:
      name = "UNSUPPORTED";
      break;
    default:
      // Unknown codes become "liq_error N". That contains no key, so it ends as kFailedPrefix plus
      // that text.
      return humanize_error("liq_error " + std::to_string(code));
  }
  // Names go through keyword matching as well: UNSUPPORTED gives kUnrecognized, INVALID_POINTER
  // gives kDamaged, and the rest give kFailedPrefix plus the name.
  return humanize_error(name);
}

}  // namespace kel
