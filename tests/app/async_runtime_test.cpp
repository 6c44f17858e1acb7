#include "app/async_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "support/test_support.hpp"

namespace kel {
namespace {

// Counts arrivals; `wait_for_all` gives up after a safety limit so a fault fails instead of
// hanging the suite.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  void arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(30), [&] { return arrived_ >= expected_; });
  }
  bool all_arrived() {
    std::lock_guard lock(mutex_);
    return arrived_ >= expected_;
  }

 private:
  const int expected_;
  int arrived_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

TEST(AsyncRuntime, TasksRunOnTheirOwnKindOfThread) {
  AsyncRuntime runtime(AsyncRuntime::Limits{2, 2});
  std::atomic<int> on_worker{0}, on_blocking{0};
  EXPECT_FALSE(AsyncRuntime::on_worker_thread());
  EXPECT_FALSE(AsyncRuntime::on_blocking_thread());
  EXPECT_TRUE(runtime
                  .spawn([&] {
                    on_worker =
                        AsyncRuntime::on_worker_thread() && !AsyncRuntime::on_blocking_thread();
                  })
                  .ok());
  EXPECT_TRUE(runtime
                  .spawn_blocking([&] {
                    on_blocking =
                        AsyncRuntime::on_blocking_thread() && !AsyncRuntime::on_worker_thread();
                  })
                  .ok());
  runtime.drain();
  EXPECT_EQ(on_worker.load(), 1);
  EXPECT_EQ(on_blocking.load(), 1);
}

TEST(AsyncRuntime, ATaskThatThrowsDoesNotStopTheOthers) {
  AsyncRuntime runtime(AsyncRuntime::Limits{1, 1});
  std::atomic<int> done{0};
  EXPECT_TRUE(runtime.spawn([] { throw std::runtime_error("worker task failed"); }).ok());
  EXPECT_TRUE(runtime.spawn([] { throw 7; }).ok());
  EXPECT_TRUE(runtime.spawn([&] { ++done; }).ok());
  EXPECT_TRUE(
      runtime.spawn_blocking([] { throw std::runtime_error("blocking work failed"); }).ok());
  EXPECT_TRUE(runtime.spawn_blocking([&] { ++done; }).ok());
  runtime.drain();
  EXPECT_EQ(done.load(), 2);
}

TEST(AsyncRuntime, BlockingWorkRunsInParallelUpToItsCap) {
  constexpr int kCalls = 10;
  AsyncRuntime runtime(AsyncRuntime::Limits{2, kCalls});
  Gate gate(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(runtime.spawn_blocking([&] { gate.arrive_and_wait(); }).ok());
  }
  runtime.drain();
  EXPECT_TRUE(gate.all_arrived()) << "every piece of work must be able to run at once";
}

TEST(AsyncRuntime, WorkersAreNotHeldByBlockingWork) {
  AsyncRuntime runtime(AsyncRuntime::Limits{1, 4});
  Gate gate(2);
  // A worker task hands work to a blocking thread and finishes; the next worker task still runs
  // while that work waits for it.
  EXPECT_TRUE(
      runtime
          .spawn([&] { EXPECT_TRUE(runtime.spawn_blocking([&] { gate.arrive_and_wait(); }).ok()); })
          .ok());
  EXPECT_TRUE(runtime.spawn([&] { gate.arrive_and_wait(); }).ok());
  runtime.drain();
  EXPECT_TRUE(gate.all_arrived());
}

TEST(AsyncRuntime, GoingAwayDropsQueuedTasksWithoutWaitingForARunningOne) {
  auto started = std::make_shared<Gate>(2);
  auto release = std::make_shared<Gate>(2);
  auto ran_later = std::make_shared<std::atomic<int>>(0);
  auto runtime = std::make_unique<AsyncRuntime>(AsyncRuntime::Limits{1, 1});
  EXPECT_TRUE(runtime
                  ->spawn([started, release] {
                    started->arrive_and_wait();
                    release->arrive_and_wait();  // like a dialog still open when the program ends
                  })
                  .ok());
  started->arrive_and_wait();
  EXPECT_TRUE(runtime->spawn([ran_later] { ++*ran_later; }).ok());  // queued behind the busy one

  auto destroyed = std::async(std::launch::async, [&] { runtime.reset(); });
  const bool returned = destroyed.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  release->arrive_and_wait();
  destroyed.wait();
  EXPECT_TRUE(returned);
  EXPECT_EQ(ran_later->load(), 0);
}

// A task for which no thread can be started, with none in the pool to take it, fails with the
// system's text instead of waiting for ever, and draining does not wait for it. With a thread
// already there, the task waits for that one.
TEST(AsyncRuntime, ATaskWithoutAThreadFailsInsteadOfWaitingForEver) {
  std::atomic<int> starts_left{0};
  AsyncRuntime::Limits limits{2, 2};
  limits.start_thread = [&](std::function<void()> body) -> Status {
    if (starts_left-- <= 0) return fail("Resource temporarily unavailable (os error 11)");
    return start_detached_thread(std::move(body));
  };
  AsyncRuntime runtime(limits);
  std::atomic<int> ran{0};
  const Status refused = runtime.spawn([&] { ++ran; });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Resource temporarily unavailable (os error 11)");
  EXPECT_FALSE(runtime.spawn_blocking([&] { ++ran; }).ok());
  test::finish_within(std::chrono::seconds(30), "draining a runtime without threads",
                      [&] { runtime.drain(); });
  EXPECT_EQ(ran.load(), 0);

  starts_left = 1;
  Gate both(2);
  EXPECT_TRUE(runtime
                  .spawn([&] {
                    both.arrive_and_wait();
                    ++ran;
                  })
                  .ok());
  EXPECT_TRUE(runtime.spawn([&] { ++ran; }).ok());  // no second thread: waits for the first
  both.arrive_and_wait();
  test::finish_within(std::chrono::seconds(30), "draining the runtime", [&] { runtime.drain(); });
  EXPECT_EQ(ran.load(), 2);
}

}  // namespace
}  // namespace kel
