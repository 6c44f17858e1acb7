#pragma once
// One first-in first-out queue of tasks for the event-loop thread, filled from any thread. The
// owner wakes the loop once per batch: push tells when a drain has to be scheduled.
#include <deque>
#include <functional>
#include <mutex>

namespace kel {

class TaskQueue {
 public:
  // True when no drain was pending: the caller schedules one.
  bool push(std::function<void()> task);
  // Runs the queued tasks in order, including those pushed meanwhile, until the queue is empty.
  // A task that throws is dropped and the rest still run.
  void drain();

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool drain_pending_ = false;
};

}  // namespace kel
