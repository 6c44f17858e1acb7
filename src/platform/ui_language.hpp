#pragma once
// The user's UI language as a BCP-47-like tag ("zh-CN", "en-US"), from the first of LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG that is set and not empty. "" for the C locale or when none is.
#include <string>

#include "app/environment.hpp"

namespace kel {

std::string ui_language_tag(const EnvLookup& env);
std::string ui_language_tag();  // from the process's environment

// One POSIX locale name ("zh_TW.UTF-8@euro") as a tag ("zh-TW").
std::string locale_name_to_tag(std::string_view locale);

}  // namespace kel
