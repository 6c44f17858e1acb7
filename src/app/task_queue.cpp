/*
 * Tasks pushed from any thread under one mutex are run by drain one at a time, outside the lock,
 * so a task may push more.
 */
#include "app/task_queue.hpp"

#include <utility>

#include "app/guarded_task.hpp"

namespace kel {

bool TaskQueue::push(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  const bool schedule = !drain_pending_;
  drain_pending_ = true;
  return schedule;
}

void TaskQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        // Cleared under the lock, so the next push schedules a new drain.
        drain_pending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_guarded(task, "main-loop");
  }
}

}  // namespace kel
