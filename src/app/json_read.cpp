/*
 * Reads typed values out of JSON and words each mismatch as invalid type, invalid value, invalid
 * length or missing field, all built on describe_json_value. The unsigned reads share one template
 * that checks what kind of number is stored before checking its range. read_string_list stops at
 * the first element that is not a string and returns that element's failure.
 */
#include "app/json_read.hpp"

#include <limits>

#include "app/json_text.hpp"

namespace kel {
namespace {

using nlohmann::json;

// A number stored as unsigned only needs the upper bound; one stored as signed is refused when
// negative. For u32, 4294967296 is an invalid value, while 1.5 or "7" is an invalid type.
template <class T>
Result<T> read_unsigned(const json& value, std::string_view expected) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > std::numeric_limits<T>::max()) return invalid_value(value, expected);
    return static_cast<T>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();  // negative, or -0
    if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
      return invalid_value(value, expected);
    }
    return static_cast<T>(number);
  }
  return invalid_type(value, expected);
}

}  // namespace

// Scalars carry their compact JSON text, so a string keeps its quotes and escapes; arrays and
// objects are named only and their content is never printed.
std::string describe_json_value(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + to_json_text(value) + "`";
    case json::value_t::number_float:
      return "floating point `" + to_json_text(value) + "`";
    case json::value_t::string:
      return "string " + to_json_text(value);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    // Reached for binary and discarded values.
    default:
      return "unknown value";
  }
}

Failure invalid_type(const json& value, std::string_view expected) {
  return fail("invalid type: " + describe_json_value(value) + ", expected " +
              std::string(expected));
}

Failure invalid_value(const json& value, std::string_view expected) {
  return fail("invalid value: " + describe_json_value(value) + ", expected " +
              std::string(expected));
}

Failure invalid_length(std::size_t length, std::string_view expected) {
  return fail("invalid length " + std::to_string(length) + ", expected " + std::string(expected));
}

Failure missing_field(std::string_view key) {
  return fail("missing field `" + std::string(key) + "`");
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

Result<std::uint32_t> read_u32(const json& value) {
  return read_unsigned<std::uint32_t>(value, "u32");
}

Result<std::uint64_t> read_u64(const json& value) {
  return read_unsigned<std::uint64_t>(value, "u64");
}

Result<std::vector<std::string>> read_string_list(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<std::string> out;
  // The reservation is exact, since every element either becomes one string or fails the whole
  // read.
  out.reserve(value.size());
  for (const json& element : value) {
    Result<std::string> text = read_string(element);
    // No partial list is returned; the failure names the offending element.
    if (!text) return text.failure();
    out.push_back(std::move(text).value());
  }
  return out;
}

}  // namespace kel
