#pragma once
// One job's workers at a time. A job started while an older one still finishes the files it
// holds waits for them, so the two never hold memory and processors together, and the newer job
// names its outputs only once the older one's are written.
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>

#include "engine/job_events.hpp"

namespace kel {

class JobLane {
 public:
  // Holds the lane until it goes.
  class Turn {
   public:
    Turn() = default;
    Turn(Turn&& other) noexcept : lane_(std::exchange(other.lane_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();
    bool held() const { return lane_ != nullptr; }

   private:
    friend class JobLane;
    explicit Turn(JobLane* lane) : lane_(lane) {}
    JobLane* lane_ = nullptr;
  };

  // Waits until no other job holds the lane. Not held when `cancel` is raised first: a job
  // replaced while it waited has no file to run.
  Turn take(const CancelFlag& cancel);

  // Lets the jobs waiting for the lane see a cancel flag that was raised.
  void wake();

  // Jobs waiting for the lane.
  std::size_t waiting();

 private:
  void release();

  std::mutex lock_;
  std::condition_variable changed_;
  bool held_ = false;
  std::size_t waiting_ = 0;
};

}  // namespace kel
