#pragma once
// The page's theme as it reads its stored `theme`, for the native parts that follow it.
#include <nlohmann/json.hpp>

#include "app/platform_services.hpp"

namespace kel {

// "dark" and "system" by name; anything else, a missing theme included, is light, as on the page.
PageTheme page_theme(const nlohmann::json& stored);
// The member `theme` of a settings document.
PageTheme page_theme_of(const nlohmann::json& settings);

}  // namespace kel
