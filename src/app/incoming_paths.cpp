/*
 * Cleans command-line arguments down to existing folders and supported image files, then routes
 * them by stage. While no AppState is attached they collect in the early list; once one is
 * attached, each handle call puts the early list ahead of the new paths and either emits them at
 * once or parks them in the state's pending list. take_pending marks the front end ready and
 * drains that pending list, so paths arriving after that go out as events. A later start reaches
 * handle through on_second_instance, which brings the window forward first.
 */
#include "app/incoming_paths.hpp"

#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/path_identity.hpp"
#include "base/text.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Quotes are stripped between two trims, so `  "a b.png" ` becomes `a b.png`.
std::string_view clean_argument(std::string_view text) {
  text = trim_unicode_space(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return trim_unicode_space(text);
}

bool is_acceptable_path(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);  // follows links
  if (ec) return false;
  if (fs::is_directory(status)) return true;
  return fs::is_regular_file(status) && is_supported_image(path.native());
}

}  // namespace

std::vector<std::string> filter_incoming_paths(const std::vector<std::string>& arguments,
                                               const fs::path& working_folder) {
  std::vector<std::string> result;
  std::unordered_set<std::string> seen;
  for (const std::string& argument : arguments) {
    const std::string_view cleaned = clean_argument(argument);
    // An argument starting with a dash is taken as an option, never as a path.
    if (cleaned.empty() || cleaned.front() == '-') continue;
    fs::path path(cleaned);
    if (path.is_relative() && !working_folder.empty()) path = working_folder / path;
    if (!is_acceptable_path(path)) continue;
    // The first path per key wins and later ones with the same key are skipped; the delivered text
    // is the path itself, not its key.
    if (!seen.insert(path_key(path.native())).second) continue;
    result.push_back(path.native());
  }
  return result;
}

void IncomingPaths::present_window() {
  if (present_) present_();
}

void IncomingPaths::handle(const std::vector<std::string>& arguments,
                           const fs::path& working_folder) {
  std::vector<std::string> cleaned = filter_incoming_paths(arguments, working_folder);
  AppState* state = state_.load();
  // Before attach, paths are only stored; the window is not brought forward yet.
  if (!state) {
    if (!cleaned.empty()) {
      early_.with([&](std::vector<std::string>& early) {
        early.insert(early.end(), cleaned.begin(), cleaned.end());
      });
    }
    return;
  }

  // Early paths go first, so they keep their place ahead of this call's paths.
  std::vector<std::string> combined = early_.take();
  combined.insert(combined.end(), std::make_move_iterator(cleaned.begin()),
                  std::make_move_iterator(cleaned.end()));
  if (combined.empty()) return;

  present_window();
  // Until the front end has asked once, an event could come before it listens, so the paths wait
  // in the pending list instead.
  if (state->frontend_ready.copy()) {
    events_.emit(kOpenPathsEvent, nlohmann::json(combined));
    return;
  }
  state->pending_paths.with([&](std::vector<std::string>& pending) {
    pending.insert(pending.end(), std::make_move_iterator(combined.begin()),
                   std::make_move_iterator(combined.end()));
  });
}

void IncomingPaths::on_second_instance(const std::vector<std::string>& arguments,
                                       const fs::path& working_folder) {
  present_window();
  if (arguments.empty()) return;
  // The first argument is the later start's program path and is dropped.
  handle(std::vector<std::string>(arguments.begin() + 1, arguments.end()), working_folder);
}

std::vector<std::string> IncomingPaths::take_pending() {
  AppState* state = state_.load();
  if (!state) return {};
  // Set before draining, so from here on handle emits events instead of adding to a list nobody
  // will take again.
  state->frontend_ready.set(true);
  return state->pending_paths.take();
}

}  // namespace kel
