/*
 * Applies the page theme to GTK's application-wide prefer-dark setting: Light and Dark set it
 * explicitly, System resets it so the desktop's value applies again.
 */
#include "platform/gtk_native_theme.hpp"

#include <gtk/gtk.h>

namespace kel {
namespace {

constexpr const char* kPreferDark = "gtk-application-prefer-dark-theme";

}  // namespace

void GtkNativeTheme::follow(PageTheme theme) {
  GtkSettings* settings = gtk_settings_get_default();
  // Without a default display there are no settings to change.
  if (!settings) return;  // no display
  switch (theme) {
    case PageTheme::Light:
    case PageTheme::Dark:
      g_object_set(settings, kPreferDark, theme == PageTheme::Dark ? TRUE : FALSE, nullptr);
      return;
    case PageTheme::System:
      gtk_settings_reset_property(settings, kPreferDark);
      return;
  }
}

}  // namespace kel
