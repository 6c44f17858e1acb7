#pragma once
// JSON text in and out for the command layer and the settings file. Readers are strict and
// refuse deep nesting (copying and writing a document recurse); writers never throw on invalid
// UTF-8, which comes out as U+FFFD.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kel {

inline constexpr std::size_t kMaxJsonDepth = 128;

// The parser takes a zero byte for the end of the input and would accept whatever follows it;
// no JSON text holds one (inside strings it must be escaped), so every reader refuses it first.
inline bool holds_zero_byte(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

// One JSON value followed by nothing but white space; nullopt otherwise.
std::optional<nlohmann::json> parse_json(std::string_view text,
                                         std::size_t max_depth = kMaxJsonDepth);

// Compact: no white space at all.
std::string to_json_text(const nlohmann::json& value);

// Two spaces per level, one member per line, no final line feed.
std::string to_pretty_json_text(const nlohmann::json& value);

}  // namespace kel
