#pragma once
// The window `main`: created hidden from the application context, with the page's web view in
// it. Implements the menu's window operations and measures the window for the bounds keeper.
#include <functional>
#include <optional>
#include <string_view>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_context.hpp"
#include "app/platform_services.hpp"
#include "app/window_bounds.hpp"

namespace kel {

class MainWindow final : public WindowControl {
 public:
  struct Hooks {
    std::function<void(WebKitWebView*)> on_view_created;  // before the page loads
    std::function<void(const WindowGeometry&)> on_configure;
    std::function<void()> on_close_requested;
  };

  // `context` and `web_context` must outlive the window.
  MainWindow(GtkApplication* app, const AppContext& context, WebKitWebContext* web_context,
             Hooks hooks);
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Makes the web view, puts it in the window and loads the page. One per window: nullptr when
  // there is one already or the window is gone. A view for automation is controlled by it.
  WebKitWebView* create_web_view(bool controlled_by_automation, double zoom);

  bool exists() const { return window_ != nullptr; }
  // Null once the window is gone.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return view_; }

  void set_title(std::string_view title);
  void restore(const BoundsRestore& bounds);
  void show();
  // Unminimises, shows and focuses the window.
  void present();
  void destroy();
  void execute_editing_command(const char* command);
  // nullopt once the window is gone. GTK reports logical pixels: the scale is 1.
  std::optional<WindowMeasure> measure() const;

  void reload() override;
  void toggle_devtools() override;
  void toggle_fullscreen() override;
  void apply_zoom(double factor) override;

 private:
  std::optional<GdkWindowState> window_state() const;
  WindowGeometry geometry() const;

  const AppContext& context_;
  WebKitWebContext* web_context_;
  Hooks hooks_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  bool devtools_open_ = false;
};

}  // namespace kel
