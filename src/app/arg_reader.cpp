/*
 * Implements the lookups behind ArgReader's templates. find gives a pointer into the payload or
 * null. missing and invalid build failure texts that name both the key and the command.
 */
#include "app/arg_reader.hpp"

namespace kel {

ArgReader::ArgReader(std::string_view command, const nlohmann::json& payload)
    : command_(command), payload_(payload) {}

// A payload that is not an object, such as an array or null, makes every key absent.
const nlohmann::json* ArgReader::find(std::string_view key) const {
  if (!payload_.is_object()) return nullptr;
  const auto found = payload_.find(key);
  return found == payload_.end() ? nullptr : &*found;
}

Result<nlohmann::json> ArgReader::any(std::string_view key) const {
  const nlohmann::json* value = find(key);
  if (!value) return missing(key);
  return *value;
}

Failure ArgReader::missing(std::string_view key) const {
  const std::string name(key);
  return fail("invalid args `" + name + "` for command `" + command_ + "`: command " + command_ +
              " missing required key " + name);
}

Failure ArgReader::invalid(std::string_view key, const std::string& reason) const {
  return fail("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

}  // namespace kel
