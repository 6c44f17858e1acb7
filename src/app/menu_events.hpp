#pragma once
// What the items of the native menu do: five tell the front end what the user chose, the
// others act on the window and its web view. The zoom factor is kept in AppState, never saved.
#include <string_view>

#include "app/platform_services.hpp"

namespace kel {

class AppState;

namespace menu_id {
inline constexpr std::string_view kAddFiles = "add-files";
inline constexpr std::string_view kAddFolder = "add-folder";
inline constexpr std::string_view kReload = "reload";
inline constexpr std::string_view kDevtools = "devtools";
inline constexpr std::string_view kZoomReset = "zoom-reset";
inline constexpr std::string_view kZoomIn = "zoom-in";
inline constexpr std::string_view kZoomOut = "zoom-out";
inline constexpr std::string_view kFullscreen = "fullscreen";
inline constexpr std::string_view kSettings = "settings";
inline constexpr std::string_view kCheckUpdate = "check-update";
inline constexpr std::string_view kSponsor = "sponsor";
inline constexpr std::string_view kAbout = "about";
}  // namespace menu_id

inline constexpr std::string_view kSponsorUrl = "https://app.marlowtek.cn/sponsor/";

inline constexpr double kMinZoom = 0.5;
inline constexpr double kMaxZoom = 3.0;
inline constexpr double kZoomStep = 1.1;

// One step, then held within 0.5 to 3.0. Out is a division, so in after out gives back 1.0.
double zoomed_in(double zoom);
double zoomed_out(double zoom);

class MenuEvents {
 public:
  MenuEvents(AppState& state, EventSink& events, Opener& opener, WindowControl& window);

  // By exact id; an id of no item of ours does nothing.
  void on_menu_event(std::string_view id);
  // Records the factor and applies it to the web view.
  void set_zoom(double factor);

 private:
  AppState& state_;
  EventSink& events_;
  Opener& opener_;
  WindowControl& window_;
};

}  // namespace kel
