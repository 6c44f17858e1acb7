#pragma once
// One job's workers at a time. A job started while an older one still finishes the files it
// holds waits for them, so the two never hold memory and processors together, and the newer job
// names its outputs only once the older one's are written.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/job_events.hpp"
#include "engine/resource_gate.hpp"

namespace kel {

class JobLane {
 public:
  // Holds the lane until it goes.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept
        : lane_(std::exchange(other.lane_, nullptr)), gate_(std::move(other.gate_)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    bool held() const { return lane_ != nullptr; }

    // The job's gate, which the lane wakes along with its own waiters while the turn is held.
    ResourceGate& open_gate(std::uint64_t budget, unsigned threads);

   private:
    friend class JobLane;
    explicit Turn(JobLane* lane) : lane_(lane) {}
    JobLane* lane_ = nullptr;
    std::unique_ptr<ResourceGate> gate_;
  };

  // Waits until no other job holds the lane, calling `on_wait` first when one does. Not held when
  // `cancel` is raised first: a job replaced while it waited has no file to run.
  Turn take(const CancelFlag& cancel, const std::function<void()>& on_wait = {});

  // Lets the jobs waiting for the lane, and the files waiting at the gate of the job holding it,
  // see a cancel flag that was raised.
  void wake();

  // Jobs waiting for the lane.
  std::size_t waiting();

  // Files of the job holding the lane that wait at its gate.
  std::uint64_t files_waiting();

 private:
  void release();

  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  ResourceGate* gate_ = nullptr;  // the holder's
  std::size_t waiting_ = 0;
};

}  // namespace kel
