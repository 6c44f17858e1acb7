#pragma once
// The runtime behind asynchronous commands: a pool of workers for command tasks and a separate,
// larger pool for blocking file and image work. Threads start on demand up to each pool's cap.
// No exception leaves a thread: a task that throws is reported on stderr and the thread goes on.
#include <functional>
#include <memory>

#include "app/thread_start.hpp"
#include "base/result.hpp"

namespace kel {

class AsyncRuntime {
 public:
  struct Limits {
    unsigned workers = 0;    // 0: the processor count, at least 4 (dialogs hold a worker each)
    unsigned blocking = 64;  // threads for blocking work
    ThreadStarter start_thread = start_detached_thread;
  };

  AsyncRuntime();
  explicit AsyncRuntime(Limits limits);
  // Drops queued tasks and lets idle threads end. Running tasks are not waited for: a dialog
  // still open when the program ends is abandoned with it.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // The task runs once a thread of the pool is free. Fails, and the task is dropped without
  // running, when the pool has no thread and cannot start one; a task is never left waiting
  // for a thread that will not come.
  Status spawn(std::function<void()> task);
  Status spawn_blocking(std::function<void()> work);

  // Waits until both pools are empty and idle (for orderly tests and shutdown).
  void drain();

  static bool on_worker_thread();
  static bool on_blocking_thread();

 private:
  class Pool;
  std::shared_ptr<Pool> workers_;
  std::shared_ptr<Pool> blocking_;
};

}  // namespace kel
