#include "app/async_runtime.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "app/guarded_task.hpp"

namespace kel {
namespace {

enum class ThreadKind { None, Worker, Blocking };
thread_local ThreadKind current_kind = ThreadKind::None;

}  // namespace

// Threads are detached and share the pool through a shared_ptr, so a thread still busy when the
// runtime goes away keeps what it uses alive.
class AsyncRuntime::Pool : public std::enable_shared_from_this<AsyncRuntime::Pool> {
 public:
  Pool(ThreadKind kind, unsigned cap, ThreadStarter start_thread)
      : kind_(kind), cap_(std::max(1u, cap)), start_thread_(std::move(start_thread)) {}

  Status submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return success();  // going away: queued tasks are dropped too
    queue_.push_back(std::move(task));
    if (queue_.size() > idle_ && threads_ < cap_) {
      // Started under the lock: the new thread looks at the queue only once this is decided.
      ++threads_;
      Status started = start_thread_([self = shared_from_this()] { self->run(); });
      if (!started) {
        --threads_;
        // The task waits for a thread already there; with none, it would wait for ever.
        if (threads_ == 0) {
          std::function<void()> dropped = std::move(queue_.back());
          queue_.pop_back();
          lock.unlock();  // what the task holds goes outside the lock
          return started;
        }
      }
    }
    lock.unlock();
    work_ready_.notify_one();
    return success();
  }

  void stop() {
    std::deque<std::function<void()>> dropped;
    std::unique_lock lock(mutex_);
    stopping_ = true;
    dropped.swap(queue_);
    work_ready_.notify_all();
    state_changed_.wait(lock, [&] { return idle_ == 0; });
    lock.unlock();
    // `dropped` goes here, outside the lock.
  }

  void drain() {
    std::unique_lock lock(mutex_);
    state_changed_.wait(lock, [&] { return queue_.empty() && idle_ == threads_; });
  }

  bool idle_now() {
    std::lock_guard lock(mutex_);
    return queue_.empty() && idle_ == threads_;
  }

 private:
  void run() {
    current_kind = kind_;
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      state_changed_.notify_all();
      work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (stopping_) break;
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      run_guarded(task, "background");
      task = nullptr;  // captured state goes before the thread waits again
      lock.lock();
    }
    --threads_;
    state_changed_.notify_all();
  }

  const ThreadKind kind_;
  const unsigned cap_;
  const ThreadStarter start_thread_;
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::condition_variable state_changed_;
  std::deque<std::function<void()>> queue_;
  unsigned threads_ = 0;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

namespace {

unsigned default_worker_count() {
  return std::clamp(std::thread::hardware_concurrency(), 4u, 16u);
}

}  // namespace

AsyncRuntime::AsyncRuntime() : AsyncRuntime(Limits{}) {}

AsyncRuntime::AsyncRuntime(Limits limits)
    : workers_(std::make_shared<Pool>(ThreadKind::Worker,
                                      limits.workers ? limits.workers : default_worker_count(),
                                      limits.start_thread)),
      blocking_(
          std::make_shared<Pool>(ThreadKind::Blocking, limits.blocking, limits.start_thread)) {}

AsyncRuntime::~AsyncRuntime() {
  workers_->stop();
  blocking_->stop();
}

Status AsyncRuntime::spawn(std::function<void()> task) {
  return workers_->submit(std::move(task));
}

Status AsyncRuntime::spawn_blocking(std::function<void()> work) {
  return blocking_->submit(std::move(work));
}

void AsyncRuntime::drain() {
  // Worker tasks start blocking work and blocking work may start worker tasks; settle both.
  for (;;) {
    workers_->drain();
    blocking_->drain();
    workers_->drain();
    if (workers_->idle_now() && blocking_->idle_now()) return;
  }
}

bool AsyncRuntime::on_worker_thread() {
  return current_kind == ThreadKind::Worker;
}

bool AsyncRuntime::on_blocking_thread() {
  return current_kind == ThreadKind::Blocking;
}

}  // namespace kel
