#pragma once
// Typed reads of JSON values with the reader's own wording for a mismatch, such as
// "invalid type: integer `5`, expected a string".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace kel {

// "integer `5`", "floating point `1.5`", "string \"a\"", "boolean `true`", "null", "sequence",
// "map".
std::string describe_json_value(const nlohmann::json& value);

Failure invalid_type(const nlohmann::json& value, std::string_view expected);
Failure invalid_value(const nlohmann::json& value, std::string_view expected);
Failure invalid_length(std::size_t length, std::string_view expected);
Failure missing_field(std::string_view key);

Result<std::string> read_string(const nlohmann::json& value);
Result<bool> read_bool(const nlohmann::json& value);
// Whole numbers only: a fraction is the wrong type, a negative or too large one a wrong value.
Result<std::uint32_t> read_u32(const nlohmann::json& value);
Result<std::uint64_t> read_u64(const nlohmann::json& value);
Result<std::vector<std::string>> read_string_list(const nlohmann::json& value);

// null gives nullopt; anything else goes through `read`.
template <class T, class Read>
Result<std::optional<T>> read_optional(const nlohmann::json& value, Read read) {
  if (value.is_null()) return std::optional<T>{};
  Result<T> inner = read(value);
  if (!inner) return inner.failure();
  return std::optional<T>{std::move(inner).value()};
}

}  // namespace kel
