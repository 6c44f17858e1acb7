/*
 * Picks the user's UI language tag from the locale variables.
 */
#include "platform/ui_language.hpp"

namespace kel {

std::string locale_name_to_tag(std::string_view locale) {
  // "zh_TW.UTF-8@euro" is cut at the first '.' or '@' to give "zh_TW", which becomes "zh-TW".
  locale = locale.substr(0, locale.find_first_of(".@"));
  if (locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

std::string ui_language_tag(const EnvLookup& env) {
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(name);
    if (!value || value->empty()) continue;
    std::string_view first = *value;
    if (std::string_view(name) == "LANGUAGE") {
      // A priority list: "zh_TW:zh_CN:en".
      const std::size_t start = first.find_first_not_of(':');
      // A LANGUAGE value of only colons holds no entry, so the search goes on to the next
      // variable.
      if (start == std::string_view::npos) continue;
      first = first.substr(start);
      first = first.substr(0, first.find(':'));
    }
    // The first set variable decides even when it names C, so with LC_ALL=C the answer is "" and
    // LANG is never read.
    return locale_name_to_tag(first);
  }
  return {};
}

std::string ui_language_tag() {
  return ui_language_tag(process_environment);
}

}  // namespace kel
