/*
 * Restores window size and position from settings and saves them back as values divided by the
 * display scale. WindowBoundsKeeper saves on geometry changes, throttled through a timestamp in
 * the shared AppState, and without the throttle on close or exit. Each save measures the window
 * through the injected callback, converts the measurement with bounds_to_store and hands it to
 * store_window_bounds.
 */
#include "app/window_bounds.hpp"

#include <algorithm>
#include <cmath>

#include "app/app_context.hpp"
#include "app/app_state.hpp"

namespace kel {
namespace {

std::optional<double> number_member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  // Any JSON number, integer or float, is read as a double; other types count as missing.
  return it->get<double>();
}

}  // namespace

BoundsRestore bounds_to_restore(const SettingsDocument& settings) {
  BoundsRestore restore;
  if (!settings.is_object()) return restore;
  const auto window = settings.find("window");
  if (window == settings.end() || !window->is_object()) return restore;

  const auto width = number_member(*window, "width");
  const auto height = number_member(*window, "height");
  // Size needs both dimensions at or above the minimum window size, while position needs only both
  // coordinates. Each one is restored or skipped on its own.
  if (width && height && *width >= kMainWindowMinWidth && *height >= kMainWindowMinHeight) {
    restore.size = {*width, *height};
  }
  const auto x = number_member(*window, "x");
  const auto y = number_member(*window, "y");
  if (x && y) restore.position = {*x, *y};
  return restore;
}

std::optional<WindowBounds> bounds_to_store(const WindowMeasure& measure) {
  if (measure.minimised) return std::nullopt;
  // A non-finite or non-positive scale would make the division meaningless, so nothing is stored.
  // For example, x 300 at scale 1.5 stores 200.
  if (!std::isfinite(measure.scale) || measure.scale <= 0) return std::nullopt;
  return WindowBounds{static_cast<double>(measure.x) / measure.scale,
                      static_cast<double>(measure.y) / measure.scale,
                      static_cast<double>(measure.width) / measure.scale,
                      static_cast<double>(measure.height) / measure.scale};
}

int window_pixels(double value) {
  // Clamped to plus or minus 2^24 before rounding, so the int conversion stays in range; 1e30
  // becomes 16777216.
  constexpr double kLimit = 1 << 24;
  return static_cast<int>(std::lround(std::clamp(value, -kLimit, kLimit)));
}

WindowBoundsKeeper::WindowBoundsKeeper(AppState& state, Measure measure, SteadyClock clock)
    : state_(state), measure_(std::move(measure)), clock_(std::move(clock)) {}

void WindowBoundsKeeper::on_configure(const WindowGeometry& geometry) {
  const bool first = !last_geometry_.has_value();
  // The first configure only records the geometry, so the initial placement is not saved.
  const bool changed = !first && *last_geometry_ != geometry;
  last_geometry_ = geometry;
  if (!changed) return;
  if (throttle_admits()) save();
}

bool WindowBoundsKeeper::throttle_admits() {
  const auto now = clock_();
  return state_.bounds_saved_at.with(
      [&](std::optional<std::chrono::steady_clock::time_point>& saved_at) {
        if (saved_at) {
          // A clock reading earlier than the last save counts as no time elapsed.
          const auto elapsed =
              now > *saved_at ? now - *saved_at : std::chrono::steady_clock::duration::zero();
          // Within kBoundsSaveInterval of the last save, the change is dropped. saved_at moves
          // only when a save is admitted.
          if (elapsed < kBoundsSaveInterval) return false;
        }
        saved_at = now;
        return true;
      });
}

// Close saves before cancelling the running job, while exit cancels first; both skip the throttle.
void WindowBoundsKeeper::on_close_requested() {
  save();
  state_.cancel_running_job();
}

void WindowBoundsKeeper::on_exit_requested() {
  state_.cancel_running_job();
  save();
}

void WindowBoundsKeeper::save() {
  // With no measure callback, or no measurement, nothing is saved.
  const std::optional<WindowMeasure> measure = measure_ ? measure_() : std::nullopt;
  if (!measure) return;
  const std::optional<WindowBounds> bounds = bounds_to_store(*measure);
  if (!bounds) return;
  store_window_bounds(state_, *bounds);
}

}  // namespace kel
