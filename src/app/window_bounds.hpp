#pragma once
// Remembering where the main window was: what setup puts back, the throttled save while the
// window is moved or resized, and the saves when it closes.
#include <chrono>
#include <functional>
#include <optional>
#include <utility>

#include "app/settings_store.hpp"

namespace kel {

class AppState;

inline constexpr std::chrono::milliseconds kBoundsSaveInterval{400};

struct BoundsRestore {
  std::optional<std::pair<double, double>> size;      // width, height
  std::optional<std::pair<double, double>> position;  // x, y
};

// From the settings' `window` member: the size when width and height are both numbers within
// the limits, the position when x and y are both numbers (also without the size).
BoundsRestore bounds_to_restore(const SettingsDocument& settings);

// What the shell reads of the window, in the window system's pixels.
struct WindowMeasure {
  bool minimised = false;
  double scale = 1.0;
  int x = 0;  // outer position
  int y = 0;
  unsigned width = 0;  // inner size
  unsigned height = 0;
};

// The logical bounds to store: each value divided by the scale, fractions kept. Nothing for a
// minimised window or an unusable scale.
std::optional<WindowBounds> bounds_to_store(const WindowMeasure& measure);

// A stored coordinate or length as whole window pixels: rounded half away from zero, and held
// within what the window system can take.
int window_pixels(double value);

// The window's place as the configure notifications report it.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The window-event handling of the main window. Runs on the event-loop thread.
class WindowBoundsKeeper {
 public:
  // nullopt when there is no window or it could not be measured.
  using Measure = std::function<std::optional<WindowMeasure>()>;

  WindowBoundsKeeper(
      AppState& state, Measure measure,
      SteadyClock clock = [] { return std::chrono::steady_clock::now(); });

  // A configure notification. The first one is the window's first mapping and only sets the
  // reference; one that changes nothing is no move or resize. The others are saved at most
  // once per interval, at the first notification after it has passed.
  void on_configure(const WindowGeometry& geometry);
  // Saves at once (no throttle), then raises the running job's cancel flag.
  void on_close_requested();
  // Raises the running job's cancel flag, then saves (nothing when the window is gone).
  void on_exit_requested();
  // Measures the window and stores its bounds; a minimised window stores nothing.
  void save();

 private:
  bool throttle_admits();

  AppState& state_;
  Measure measure_;
  SteadyClock clock_;
  std::optional<WindowGeometry> last_geometry_;
};

}  // namespace kel
