/*
 * Maps a stored theme to PageTheme; a non-object settings document, a missing `theme`, or any
 * value other than the strings dark and system, such as 5, gives light.
 */
#include "app/page_theme.hpp"

namespace kel {

PageTheme page_theme(const nlohmann::json& stored) {
  if (stored == "dark") return PageTheme::Dark;
  if (stored == "system") return PageTheme::System;
  return PageTheme::Light;
}

PageTheme page_theme_of(const nlohmann::json& settings) {
  if (!settings.is_object()) return PageTheme::Light;
  const auto stored = settings.find("theme");
  return stored == settings.end() ? PageTheme::Light : page_theme(*stored);
}

}  // namespace kel
