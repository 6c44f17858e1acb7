#pragma once
// What the job runner needs of the application: a place to send events and the
// registered-job record to clear when a job ends.
#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kel {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Called from any thread; delivery failures are the sink's own business.
  virtual void emit(std::string_view event, const nlohmann::json& payload) = 0;
};

// Shared between a job thread and its registration; only ever raised.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class RunningJobRegistry {
 public:
  virtual ~RunningJobRegistry() = default;
  // Clears the registered job only when it is the job owning `cancel`: a newer job stays,
  // even one that reuses the same id text.
  virtual void clear_if_owned(const CancelFlag& cancel) = 0;
};

namespace event {
// Whether a job waits for the older one's files in hand to end before its own start.
inline constexpr std::string_view kWaiting = "job:waiting";
inline constexpr std::string_view kFileStart = "job:file-start";
inline constexpr std::string_view kFileDone = "job:file-done";
inline constexpr std::string_view kFinished = "job:finished";
inline constexpr std::string_view kCancelled = "job:cancelled";
inline constexpr std::string_view kError = "job:error";
}  // namespace event

}  // namespace kel
