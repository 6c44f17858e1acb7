#pragma once
// The native half's one shared record, alive from setup to the end of the process. Each part
// has its own lock and no operation holds two of them at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/guarded.hpp"
#include "app/settings_store.hpp"
#include "engine/job_events.hpp"
#include "engine/job_lane.hpp"

namespace kel {

// The registered job: its id and the cancel flag it shares with its job thread. The flag is
// only ever raised.
struct RunningJob {
  std::string id;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<JobLane> lane;  // woken on cancel, so the job's waiting files see the flag
};

class AppState final : public RunningJobRegistry {
 public:
  AppState(std::filesystem::path settings_path, SettingsDocument settings,
           std::optional<UnusableSettings> unusable = std::nullopt);

  const std::filesystem::path settings_path;
  Guarded<SettingsDocument> settings;
  // An unusable settings file stayed in place: saves leave it alone.
  const bool keeps_settings_file;
  // The unusable settings file found at start, until the page has been told of it.
  Guarded<std::optional<UnusableSettings>> untold_unusable_settings;
  Guarded<std::optional<RunningJob>> job{"job"};
  std::atomic<std::uint64_t> job_counter{0};
  Guarded<std::vector<std::string>> pending_paths{"pending paths"};
  Guarded<double> zoom{"zoom", 1.0};
  Guarded<std::optional<std::chrono::steady_clock::time_point>> bounds_saved_at{"bounds"};
  Guarded<bool> frontend_ready{"frontend ready", false};

  // Raises the registered job's flag and leaves the record in place (job_cancel, window close).
  void cancel_running_job();
  // Registers `job`, replacing (not raising) the one before.
  void register_job(RunningJob job);
  // "job-" and the counter after an atomic increment: job-1 first.
  std::string generate_job_id();
  // Called by a job thread at its end.
  void clear_if_owned(const CancelFlag& cancel) override;
};

// Loads settings.json (never writes it; an unusable one is moved aside, staging files that killed
// saves left beside it are removed) and gives the state with its initial values.
std::unique_ptr<AppState> load_app_state(const std::filesystem::path& settings_path);

}  // namespace kel
