#include "app/app_state.hpp"

#include <utility>

namespace kel {

AppState::AppState(std::filesystem::path path, SettingsDocument document)
    : settings_path(std::move(path)), settings("settings lock", std::move(document)) {}

void AppState::cancel_running_job() {
  job.with([](std::optional<RunningJob>& current) {
    if (current && current->cancel) current->cancel->store(true);
  });
}

void AppState::register_job(RunningJob next) {
  // The replaced record is released outside the lock.
  [[maybe_unused]] std::optional<RunningJob> previous = job.with(
      [&](std::optional<RunningJob>& current) { return std::exchange(current, std::move(next)); });
}

std::string AppState::generate_job_id() {
  return "job-" + std::to_string(job_counter.fetch_add(1) + 1);
}

void AppState::clear_if_owned(const CancelFlag& cancel) {
  [[maybe_unused]] std::optional<RunningJob> cleared =
      job.with([&](std::optional<RunningJob>& current) {
        std::optional<RunningJob> out;
        if (current && current->cancel == cancel) out = std::exchange(current, std::nullopt);
        return out;
      });
}

std::unique_ptr<AppState> load_app_state(const std::filesystem::path& settings_path) {
  return std::make_unique<AppState>(settings_path, load_settings_document(settings_path));
}

}  // namespace kel
