/*
 * Shared program state is kept here: the settings document behind its own lock, and at most one
 * running-job record reached through job.with, which runs a lambda under that record's lock.
 * register_job replaces the record, cancel_running_job flags it and wakes its lane, and
 * clear_if_owned drops it only for the job that owns it. load_app_state builds the state after
 * clearing stale staging files and setting aside an unusable settings file.
 */
#include "app/app_state.hpp"

#include <utility>

namespace kel {

// The settings file is kept only when it was unusable and could not be moved aside.
AppState::AppState(std::filesystem::path path, SettingsDocument document,
                   std::optional<UnusableSettings> unusable)
    : settings_path(std::move(path)),
      settings("settings lock", std::move(document)),
      keeps_settings_file(unusable && !unusable->moved_aside),
      untold_unusable_settings("unusable settings", std::move(unusable)) {}

// The flag is set under the lock, but the lane is returned and woken afterwards, so the two locks
// are never held together.
void AppState::cancel_running_job() {
  const std::shared_ptr<JobLane> lane =
      job.with([](std::optional<RunningJob>& current) -> std::shared_ptr<JobLane> {
        if (!current) return nullptr;
        if (current->cancel) current->cancel->store(true);
        return current->lane;
      });
  if (lane) lane->wake();  // outside the record's lock: waking takes the lane's own
}

void AppState::register_job(RunningJob next) {
  // The replaced record is released outside the lock.
  [[maybe_unused]] std::optional<RunningJob> previous = job.with(
      [&](std::optional<RunningJob>& current) { return std::exchange(current, std::move(next)); });
}

// fetch_add returns the previous count, so the first id is "job-1".
std::string AppState::generate_job_id() {
  return "job-" + std::to_string(job_counter.fetch_add(1) + 1);
}

// A finishing job clears the record only if its cancel flag is still the current one, so a job
// that was replaced cannot remove its successor.
void AppState::clear_if_owned(const CancelFlag& cancel) {
  [[maybe_unused]] std::optional<RunningJob> cleared =
      job.with([&](std::optional<RunningJob>& current) {
        std::optional<RunningJob> out;
        if (current && current->cancel == cancel) out = std::exchange(current, std::nullopt);
        return out;
      });
}

// Stale staging is removed before reading. A file is set aside only when reading marked it
// unusable.
std::unique_ptr<AppState> load_app_state(const std::filesystem::path& settings_path) {
  remove_stale_settings_staging(settings_path);
  SettingsFile file = read_settings_file(settings_path);
  std::optional<UnusableSettings> unusable;
  if (file.unusable) unusable = set_aside_unusable_settings(settings_path);
  return std::make_unique<AppState>(settings_path, std::move(file.document), std::move(unusable));
}

}  // namespace kel
