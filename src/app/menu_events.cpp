/*
 * Maps native menu ids to actions: five are forwarded as "menu:" plus the id with a null payload,
 * and the rest drive the window, the zoom or the system opener. Zoom steps multiply or divide the
 * factor kept in AppState, clamp it, and then apply the result to the web view.
 */
#include "app/menu_events.hpp"

#include <algorithm>
#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"

namespace kel {
namespace {

// The items whose only action is telling the front end.
constexpr std::array<std::string_view, 5> kForwarded = {menu_id::kAddFiles, menu_id::kAddFolder,
                                                        menu_id::kSettings, menu_id::kCheckUpdate,
                                                        menu_id::kAbout};

// Clamping after each step means 3.0 zoomed in stays 3.0, while 3.0 zoomed out gives about 2.73.
double clamp_zoom(double zoom) {
  return std::min(std::max(zoom, kMinZoom), kMaxZoom);
}

}  // namespace

double zoomed_in(double zoom) {
  return clamp_zoom(zoom * kZoomStep);
}

double zoomed_out(double zoom) {
  return clamp_zoom(zoom / kZoomStep);
}

MenuEvents::MenuEvents(AppState& state, EventSink& events, Opener& opener, WindowControl& window)
    : state_(state), events_(events), opener_(opener), window_(window) {}

void MenuEvents::set_zoom(double factor) {
  state_.zoom.set(factor);
  window_.apply_zoom(factor);
}

void MenuEvents::on_menu_event(std::string_view id) {
  if (std::find(kForwarded.begin(), kForwarded.end(), id) != kForwarded.end()) {
    events_.emit(std::string("menu:").append(id), nullptr);
  } else if (id == menu_id::kReload) {
    window_.reload();
  } else if (id == menu_id::kDevtools) {
    window_.toggle_devtools();
  } else if (id == menu_id::kFullscreen) {
    window_.toggle_fullscreen();
  } else if (id == menu_id::kZoomIn || id == menu_id::kZoomOut) {
    const bool in = id == menu_id::kZoomIn;
    // Reading, stepping and storing happen inside one with call, and the stored value is the one
    // applied to the window.
    const double next = state_.zoom.with(
        [&](double& zoom) { return zoom = in ? zoomed_in(zoom) : zoomed_out(zoom); });
    window_.apply_zoom(next);
  } else if (id == menu_id::kZoomReset) {
    set_zoom(1.0);
  } else if (id == menu_id::kSponsor) {
    opener_.open_url(std::string(kSponsorUrl));
  }
}

}  // namespace kel
