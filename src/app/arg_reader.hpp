#pragma once
// Reads a command's arguments from its payload by key, failing with the command layer's texts:
// "invalid args `{key}` for command `{command}`: ..." followed by what went wrong.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace kel {

class ArgReader {
 public:
  // A payload that is not a JSON object has no arguments at all.
  ArgReader(std::string_view command, const nlohmann::json& payload);

  // Required and of any kind, null included.
  Result<nlohmann::json> any(std::string_view key) const;

  template <class T, class Read>
  Result<T> required(std::string_view key, Read read) const {
    const nlohmann::json* value = find(key);
    if (!value) return missing(key);
    Result<T> out = read(*value);
    if (!out) return invalid(key, out.error());
    return out;
  }

  // Absent and null are both nullopt.
  template <class T, class Read>
  Result<std::optional<T>> optional(std::string_view key, Read read) const {
    const nlohmann::json* value = find(key);
    if (!value || value->is_null()) return std::optional<T>{};
    Result<T> out = read(*value);
    if (!out) return invalid(key, out.error());
    return std::optional<T>{std::move(out).value()};
  }

  const std::string& command() const { return command_; }

 private:
  const nlohmann::json* find(std::string_view key) const;
  Failure missing(std::string_view key) const;
  Failure invalid(std::string_view key, const std::string& reason) const;

  std::string command_;
  const nlohmann::json& payload_;
};

}  // namespace kel
