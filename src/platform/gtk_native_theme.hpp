#pragma once
// The page's theme for what GTK draws: the menu bar and the dialogs switch to the dark variant of
// the GTK theme through the application's prefer-dark setting; System gives the setting back to
// the desktop.
#include "app/platform_services.hpp"

namespace kel {

class GtkNativeTheme final : public NativeTheme {
 public:
  void follow(PageTheme theme) override;
};

}  // namespace kel
