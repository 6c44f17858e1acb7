/*
 * Checks that GtkNativeTheme::follow drives GTK's dark-theme preference from the page theme. Dark
 * and Light set the preference and restyle a shown menu bar, whose text luminance tells them
 * apart. System restores whatever the desktop preferred before the test.
 */
#include "platform/gtk_native_theme.hpp"

#include <gtest/gtest.h>

#include "gtk_test_support.hpp"

namespace kel {
namespace {

// Reads the process-wide default GtkSettings, the same object the theme changes.
bool prefers_dark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// Relative luminance of the menu bar's text: light text is a dark menu bar.
double menu_text_luminance(GtkWidget* menu_bar) {
  // Drains pending main-loop work so the restyle from follow() reaches the widget before its color
  // is read.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  GdkRGBA color{};
  gtk_style_context_get_color(gtk_widget_get_style_context(menu_bar), GTK_STATE_FLAG_NORMAL,
                              &color);
  // Rec. 709 weights on the channels: white text gives 1.0 and black gives 0.0, so 0.5 splits
  // light from dark.
  return 0.2126 * color.red + 0.7152 * color.green + 0.0722 * color.blue;
}

TEST(GtkNativeTheme, TheMenuBarTakesThePageThemeAndSystemGivesItBackToTheDesktop) {
  KEL_NEED_DISPLAY();
  const bool desktop = prefers_dark();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* menu_bar = gtk_menu_bar_new();
  gtk_menu_shell_append(GTK_MENU_SHELL(menu_bar), gtk_menu_item_new_with_label("文件"));
  gtk_container_add(GTK_CONTAINER(window), menu_bar);
  gtk_widget_show_all(window);

  GtkNativeTheme theme;
  theme.follow(PageTheme::Dark);
  EXPECT_TRUE(prefers_dark());
  EXPECT_GT(menu_text_luminance(menu_bar), 0.5) << "light text on a dark menu bar";

  theme.follow(PageTheme::Light);
  EXPECT_FALSE(prefers_dark());
  EXPECT_LT(menu_text_luminance(menu_bar), 0.5) << "dark text on a light menu bar";

  // Dark first, so that System has to undo a dark setting rather than find Light's value already
  // in place.
  theme.follow(PageTheme::Dark);
  theme.follow(PageTheme::System);
  EXPECT_EQ(prefers_dark(), desktop);

  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace kel
