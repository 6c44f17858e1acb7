#pragma once
// Paths from the command line and from later starts on their way to the front end: first the
// early list (before AppState exists), then AppState's pending list (until the front end has
// taken it once), then the event app:open-paths.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/guarded.hpp"
#include "engine/job_events.hpp"

namespace kel {

class AppState;

inline constexpr std::string_view kOpenPathsEvent = "app:open-paths";

// Trims white space and surrounding double quotes, drops empty texts and options ("-..."),
// keeps existing folders and existing files with an accepted extension, and keeps the first of
// paths with the same key. A relative path is resolved against `working_folder` and delivered
// resolved, since the receiving process may run in another folder.
std::vector<std::string> filter_incoming_paths(const std::vector<std::string>& arguments,
                                               const std::filesystem::path& working_folder);

// One per process. All entry points run on the event-loop thread.
class IncomingPaths {
 public:
  explicit IncomingPaths(EventSink& events) : events_(events) {}

  // AppState has been registered: later paths go to it.
  void attach(AppState& state) { state_.store(&state); }
  // Brings the main window forward (unminimise, show, focus); failures are its own.
  void set_window_presenter(std::function<void()> present) { present_ = std::move(present); }

  void handle(const std::vector<std::string>& arguments,
              const std::filesystem::path& working_folder);

  // A later start's whole argument list (its program path first) and its working folder.
  void on_second_instance(const std::vector<std::string>& arguments,
                          const std::filesystem::path& working_folder);

  // The command take_pending_paths: marks the front end ready and empties the pending list.
  std::vector<std::string> take_pending();

 private:
  void present_window();

  EventSink& events_;
  std::atomic<AppState*> state_{nullptr};
  std::function<void()> present_;
  Guarded<std::vector<std::string>> early_{"early paths"};
};

}  // namespace kel
