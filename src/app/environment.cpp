/*
 * Reads environment variables through `getenv` and derives a home folder with fallbacks.
 */
#include "app/environment.hpp"

#include <cstdlib>

namespace kel {

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  // The value is copied into a string before it is returned.
  return std::string(value);
}

std::string home_folder(const EnvLookup& env) {
  if (auto home = env("HOME")) return *home;
  if (auto profile = env("USERPROFILE")) return *profile;
  return ".";
}

}  // namespace kel
