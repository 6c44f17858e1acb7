/*
 * Checks ui_language_tag on fake environments, leaving the process environment untouched. The
 * first of LANGUAGE, LC_ALL, LC_MESSAGES and LANG that holds a locale decides. Empty LANGUAGE
 * entries are skipped. Its language_REGION becomes a hyphenated tag without codeset or modifier.
 * C, POSIX or nothing gives an empty tag.
 */
#include "platform/ui_language.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace kel {
namespace {

TEST(UiLanguage, FirstSetVariableGivesTheTag) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::string tag;
  };
  const Case cases[] = {
      {{{"LANG", "zh_CN.UTF-8"}}, "zh-CN"},
      {{{"LANG", "zh_TW.Big5"}}, "zh-TW"},
      {{{"LANG", "de_DE.UTF-8@euro"}}, "de-DE"},
      {{{"LANG", "en"}}, "en"},
      {{{"LANGUAGE", "zh_HK:zh_TW:en"}, {"LANG", "en_US.UTF-8"}}, "zh-HK"},
      {{{"LANGUAGE", ":zh_TW"}, {"LANG", "en_US.UTF-8"}}, "zh-TW"},
      {{{"LANGUAGE", ""}, {"LC_ALL", "zh_SG.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "zh-SG"},
      {{{"LANGUAGE", ":"}, {"LC_MESSAGES", "zh_MO"}, {"LANG", "en_US.UTF-8"}}, "zh-MO"},
      {{{"LC_ALL", "en_HK.UTF-8"}, {"LC_MESSAGES", "zh_CN"}}, "en-HK"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "zh_CN.UTF-8"}}, ""},
      {{{"LANG", "POSIX"}}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Only names in the case's map are found; any other counts as unset.
    const EnvLookup lookup = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      if (found == c.env.end()) return std::nullopt;
      return found->second;
    };
    EXPECT_EQ(ui_language_tag(lookup), c.tag) << c.tag;
  }
}

}  // namespace
}  // namespace kel
