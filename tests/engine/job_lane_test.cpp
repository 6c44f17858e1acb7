#include "engine/job_lane.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;

CancelFlag new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Whether the future is still waiting once a job waits for the lane.
bool still_waiting(std::future<bool>& f, JobLane& lane) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (lane.waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  return f.wait_for(50ms) == std::future_status::timeout;
}

TEST(JobLane, ANewerJobWaitsUntilTheOlderOneHasLeft) {
  JobLane lane;
  auto older = std::make_unique<JobLane::Turn>(lane.take(new_flag()));
  ASSERT_TRUE(older->held());
  const CancelFlag cancel = new_flag();
  auto newer = std::async(std::launch::async, [&] { return lane.take(cancel).held(); });
  ASSERT_TRUE(still_waiting(newer, lane));
  older.reset();
  EXPECT_TRUE(newer.get());
}

// A waiting job that is replaced gives up at once when woken, not when the lane comes free nor at
// a later look at its flag: woken just after it began to wait, it is back within a fraction of a
// second, long before a lane that looked at the flag every few seconds would be. A loaded machine
// may hold up one woken thread for a while, not most of them.
TEST(JobLane, AWaitingJobGivesUpWhenItIsCancelled) {
  JobLane lane;
  const JobLane::Turn older = lane.take(new_flag());
  std::vector<std::chrono::milliseconds> back_after;
  for (int round = 0; round < 5; ++round) {
    const CancelFlag cancel = new_flag();
    std::chrono::steady_clock::time_point gave_up;
    auto replaced = std::async(std::launch::async, [&] {
      const bool held = lane.take(cancel).held();
      gave_up = std::chrono::steady_clock::now();
      return held;
    });
    ASSERT_TRUE(still_waiting(replaced, lane));
    const auto woken = std::chrono::steady_clock::now();
    cancel->store(true);
    lane.wake();
    ASSERT_EQ(replaced.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(replaced.get());
    back_after.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(gave_up - woken));
  }
  const auto median = back_after.begin() + static_cast<std::ptrdiff_t>(back_after.size() / 2);
  std::nth_element(back_after.begin(), median, back_after.end());
  EXPECT_LT(*median, test::allowing_for_sanitizers(200ms));
  EXPECT_TRUE(older.held());
  const CancelFlag cancelled = new_flag();
  cancelled->store(true);
  EXPECT_FALSE(lane.take(cancelled).held());  // a job cancelled before it asks does not wait
}

// Waking the lane reaches the files waiting at the gate of the job that holds it.
TEST(JobLane, WakingTheLaneReachesTheFilesWaitingAtTheHoldersGate) {
  JobLane lane;
  const CancelFlag cancel = new_flag();
  JobLane::Turn turn = lane.take(cancel);
  ResourceGate& gate = turn.open_gate(100, 4);
  std::future<bool> waiting;  // goes after the file it waits for, should that one not wake it
  const ResourceGate::Pass in = gate.enter(100, 1, cancel);
  waiting = std::async(std::launch::async, [&] { return gate.enter(10, 1, cancel).admitted(); });
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gate.waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  cancel->store(true);
  lane.wake();
  ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

}  // namespace
}  // namespace kel
