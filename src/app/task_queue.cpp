#include "app/task_queue.hpp"

#include <cstdio>
#include <exception>
#include <utility>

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
        drain_pending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    run_main_loop_task(task);
  }
}

void run_main_loop_task(const std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvanto: main-loop task failed: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "kelvanto: main-loop task failed\n");
  }
}

}  // namespace kel
