/*
 * Adapts `AppState` and the batch engine to the job and file services. `start` cancels any running
 * job, then registers the new one with a fresh cancel flag and the shared lane before handing a
 * `JobTask` to a new thread. `inspect` and `preview` forward to the engine and return text.
 */
#include "app/engine_services.hpp"

#include <memory>
#include <utility>

#include "app/app_state.hpp"
#include "codec/messages.hpp"
#include "codec/preview.hpp"
#include "engine/inspection.hpp"
#include "engine/job_runner.hpp"

namespace kel {

EngineJobService::EngineJobService(AppState& state, EventSink& events, ThreadStarter start_thread)
    : state_(state), events_(events), start_thread_(std::move(start_thread)) {}

nlohmann::json EngineJobService::start(std::vector<JobFile> files, nlohmann::json options,
                                       std::optional<std::string> job_id) {
  // An empty list is answered without touching the running job.
  if (files.empty()) return {{"message", kNoImagesMessage}, {"ok", false}};

  state_.cancel_running_job();
  // An absent or empty caller id gets a generated one.
  std::string id = job_id && !job_id->empty() ? std::move(*job_id) : state_.generate_job_id();
  CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
  state_.register_job(RunningJob{id, cancel, lane_});

  JobTask task;
  task.events = &events_;
  task.registry = &state_;
  task.files = std::move(files);
  task.job_id = id;
  task.options = std::move(options);
  task.cancel = cancel;
  task.lane = lane_;
  // The task sits behind a `shared_ptr`, so the thread closure captures only the pointer and
  // `job_thread` receives the moved task.
  auto body = std::make_shared<JobTask>(std::move(task));
  const Status started = start_thread_([body] { job_thread(std::move(*body)); });
  if (!started.ok()) {
    // `clear_if_owned` is keyed by this job's cancel flag.
    state_.clear_if_owned(cancel);
    return {{"message", humanize_error(started.failure().message)}, {"ok", false}};
  }
  return {{"jobId", id}, {"ok", true}};
}

void EngineJobService::cancel() {
  state_.cancel_running_job();
}

std::string EngineFileService::inspect(std::vector<std::string> paths, bool recursive) {
  return write_inspect_entries(inspect_files(paths, recursive));
}

std::string EngineFileService::preview(const std::string& path, std::uint32_t max_size) {
  Result<std::string> url = make_preview(path, max_size);
  // Any failure from `make_preview` becomes "".
  return url.ok() ? std::move(url).value() : std::string();
}

}  // namespace kel
