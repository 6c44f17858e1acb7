/*
 * Checks that home_folder takes HOME first, USERPROFILE when HOME is unset, and "." when neither
 * is set, reading names through a map-backed lookup instead of the real environment.
 */
#include "app/environment.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace kel {
namespace {

TEST(Environment, HomeFolderFallbacks) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string home;
  };
  const Case cases[] = {
      {{{"HOME", "/home/a"}, {"USERPROFILE", "/profile"}}, "/home/a"},
      {{{"USERPROFILE", "/profile"}}, "/profile"},
      {{}, "."},
  };
  for (const Case& c : cases) {
    // Absent names give nullopt, which home_folder treats as an unset variable.
    const EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(home_folder(lookup), c.home);
  }
}

}  // namespace
}  // namespace kel
