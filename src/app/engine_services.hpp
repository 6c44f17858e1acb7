#pragma once
// The job and file commands' services over the batch engine.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_services.hpp"
#include "app/thread_start.hpp"
#include "base/result.hpp"
#include "engine/job_events.hpp"
#include "engine/job_lane.hpp"

namespace kel {

class AppState;

inline constexpr std::string_view kNoImagesMessage = "没有可处理的图片";

class EngineJobService final : public JobService {
 public:
  EngineJobService(AppState& state, EventSink& events,
                   ThreadStarter start_thread = start_detached_thread);

  // Raises the running job's flag, registers the new job and starts its thread, whose workers
  // wait until the older job's have ended. A thread that cannot start unregisters the job again
  // and is answered with ok false and the message.
  nlohmann::json start(std::vector<JobFile> files, nlohmann::json options,
                       std::optional<std::string> job_id) override;
  void cancel() override;

 private:
  AppState& state_;
  EventSink& events_;
  ThreadStarter start_thread_;
  // Shared with every job thread, which may outlive this service at exit.
  std::shared_ptr<JobLane> lane_ = std::make_shared<JobLane>();
};

class EngineFileService final : public FileService {
 public:
  std::string inspect(std::vector<std::string> paths, bool recursive) override;
  // "" when no preview can be made; the reason is dropped.
  std::string preview(const std::string& path, std::uint32_t max_size) override;
};

}  // namespace kel
