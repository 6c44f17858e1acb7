#pragma once
// Environment variables, read through a lookup that tests replace.
#include <functional>
#include <optional>
#include <string>

namespace kel {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// HOME, then USERPROFILE, then ".".
std::string home_folder(const EnvLookup& env);

}  // namespace kel
