/*
 * Parses JSON text after two cheap refusals, a zero byte and nesting deeper than the limit, and
 * writes JSON without throwing on bad UTF-8.
 */
#include "app/json_text.hpp"

namespace kel {
namespace {

// Counts bracket depth outside strings and skips escaped characters inside them; with a limit of
// 2, [[1]] passes and [[[1]]] fails at the third opening bracket.
bool nesting_within(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

std::optional<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth) {
  if (holds_zero_byte(text)) return std::nullopt;
  if (!nesting_within(text, max_depth)) return std::nullopt;
  // With exceptions off, a syntax error yields a discarded value instead of throwing.
  nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

std::string to_json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string to_pretty_json_text(const nlohmann::json& value) {
  return value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kel
