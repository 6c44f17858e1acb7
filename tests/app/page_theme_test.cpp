/*
 * Checks that page_theme_of reads the stored theme: only the exact lowercase strings "dark",
 * "system" and "light" choose their theme, while the other values here, a missing member and a
 * non-object document all give Light.
 */
#include "app/page_theme.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

using nlohmann::json;

TEST(PageTheme, ReadsTheStoredThemeAsThePageDoes) {
  const std::vector<std::pair<json, PageTheme>> cases = {
      {{{"theme", "dark"}}, PageTheme::Dark},
      {{{"theme", "system"}}, PageTheme::System},
      {{{"theme", "light"}}, PageTheme::Light},
      // What the page does not know it shows light.
      {{{"theme", "Dark"}}, PageTheme::Light},
      {{{"theme", "sepia"}}, PageTheme::Light},
      {{{"theme", 1}}, PageTheme::Light},
      {{{"theme", nullptr}}, PageTheme::Light},
      {{{"theme", {{"mode", "dark"}}}}, PageTheme::Light},
      {json::object(), PageTheme::Light},
      {json::array({"dark"}), PageTheme::Light},
  };
  for (const auto& [settings, theme] : cases) {
    // The dumped settings in the message show which case failed.
    EXPECT_EQ(page_theme_of(settings), theme) << settings.dump();
  }
}

}  // namespace
}  // namespace kel
