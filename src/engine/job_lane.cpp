#include "engine/job_lane.hpp"

namespace kel {

JobLane::Turn::~Turn() {
  if (lane_) lane_->release();
}

JobLane::Turn JobLane::take(const CancelFlag& cancel) {
  const auto cancelled = [&] { return cancel && cancel->load(); };
  std::unique_lock guard(lock_);
  ++waiting_;
  changed_.wait(guard, [&] { return !held_ || cancelled(); });
  --waiting_;
  if (cancelled()) return Turn();
  held_ = true;
  return Turn(this);
}

void JobLane::wake() {
  // Taking the lock orders this after a waiter's look at its flag, so the wake is not lost.
  { std::lock_guard guard(lock_); }
  changed_.notify_all();
}

std::size_t JobLane::waiting() {
  std::lock_guard guard(lock_);
  return waiting_;
}

void JobLane::release() {
  {
    std::lock_guard guard(lock_);
    held_ = false;
  }
  changed_.notify_all();
}

}  // namespace kel
