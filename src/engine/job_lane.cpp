#include "engine/job_lane.hpp"

namespace kel {

JobLane::Turn::~Turn() {
  if (lane_) lane_->release();  // before the gate goes
}

ResourceGate& JobLane::Turn::open_gate(std::uint64_t budget, unsigned threads) {
  gate_ = std::make_unique<ResourceGate>(budget, threads);
  std::lock_guard guard(lane_->lock_);
  lane_->gate_ = gate_.get();
  return *gate_;
}

JobLane::Turn JobLane::take(const CancelFlag& cancel, const std::function<void()>& on_wait) {
  const auto cancelled = [&] { return cancel && cancel->load(); };
  std::unique_lock guard(lock_);
  if (held_ && !cancelled() && on_wait) {
    guard.unlock();  // the caller's report goes out without the lane's lock
    on_wait();
    guard.lock();
  }
  ++waiting_;
  changed_.wait(guard, [&] { return !held_ || cancelled(); });
  --waiting_;
  if (cancelled()) return Turn();
  held_ = true;
  return Turn(this);
}

void JobLane::wake() {
  {
    // Taking the lock orders this after a waiter's look at its flag, so the wake is not lost.
    std::lock_guard guard(lock_);
    if (gate_) gate_->wake();
  }
  changed_.notify_all();
}

std::size_t JobLane::waiting() {
  std::lock_guard guard(lock_);
  return waiting_;
}

std::uint64_t JobLane::files_waiting() {
  std::lock_guard guard(lock_);
  return gate_ ? gate_->waiting() : 0;
}

void JobLane::release() {
  {
    std::lock_guard guard(lock_);
    held_ = false;
    gate_ = nullptr;
  }
  changed_.notify_all();
}

}  // namespace kel
