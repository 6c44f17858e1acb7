/*
 * Checks MemoryGate admission with real threads. A file enters while its bytes fit the budget, and
 * a file bigger than the budget runs alone. Waiters are admitted in the order they asked, and
 * setting the cancel flag releases them unadmitted. Blocking enter calls run in std::async tasks,
 * and destroying a Pass frees its room. The last two tests check estimate_working_memory and the
 * working_memory_budget table.
 */
#include "engine/memory_gate.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

namespace kel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// Each test makes its own flag and shares it with its async tasks; it starts false, so enter
// blocks instead of giving up.
CancelFlag new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Whether the future is still waiting once `count` files wait at the gate.
template <typename T>
bool still_waiting(std::future<T>& f, MemoryGate& gate, std::uint64_t count = 1) {
  // Polls for up to 10 s so a slow thread start does not fail the test. After that, the 50 ms wait
  // decides, and a future that already finished counts as not waiting.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gate.waiting() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  return f.wait_for(50ms) == std::future_status::timeout;
}

TEST(MemoryGate, FilesEnterWhileTheyFitAndTheNextWaitsForRoom) {
  MemoryGate gate(100);
  const CancelFlag cancel = new_flag();
  auto first = std::make_unique<MemoryGate::Pass>(gate.enter(60, cancel));
  const MemoryGate::Pass second = gate.enter(40, cancel);  // exactly fills the budget
  ASSERT_TRUE(first->admitted());
  ASSERT_TRUE(second.admitted());

  auto third = std::async(std::launch::async, [&] { return gate.enter(30, cancel).admitted(); });
  ASSERT_TRUE(still_waiting(third, gate));
  // Dropping the first pass frees 60 of the 100, so 30 now fits beside the 40 still held.
  first.reset();
  EXPECT_TRUE(third.get());
}

TEST(MemoryGate, AFileLargerThanTheBudgetRunsAlone) {
  MemoryGate gate(100);
  const CancelFlag cancel = new_flag();
  // 500 is more than the whole budget, yet an empty gate admits it; while it is held, even 1 byte
  // must wait.
  auto huge = std::make_unique<MemoryGate::Pass>(gate.enter(500, cancel));
  ASSERT_TRUE(huge->admitted());
  auto small = std::async(std::launch::async, [&] { return gate.enter(1, cancel).admitted(); });
  ASSERT_TRUE(still_waiting(small, gate));
  huge.reset();
  EXPECT_TRUE(small.get());
}

TEST(MemoryGate, ASmallFileDoesNotPassALargeOneWaitingBeforeIt) {
  MemoryGate gate(100);
  const CancelFlag cancel = new_flag();
  auto holder = std::make_unique<MemoryGate::Pass>(gate.enter(50, cancel));
  std::atomic<bool> large_in{false};
  auto large = std::async(std::launch::async, [&] {
    // large_in is set only after admission. The small file reads it, which shows it was admitted
    // after the large one.
    const MemoryGate::Pass pass = gate.enter(80, cancel);
    large_in = true;
    std::this_thread::sleep_for(100ms);
    return pass.admitted();
  });
  ASSERT_TRUE(still_waiting(large, gate));
  // 10 would fit beside the holder, but the large file asked first.
  auto small = std::async(std::launch::async, [&] {
    const MemoryGate::Pass pass = gate.enter(10, cancel);
    return pass.admitted() && large_in.load();
  });
  // Count 2: the large file and the small one are both queued.
  ASSERT_TRUE(still_waiting(small, gate, 2));
  // Freeing 50 leaves room for 80, and then 10 fits beside it (90 of 100).
  holder.reset();
  EXPECT_TRUE(large.get());
  EXPECT_TRUE(small.get());
}

TEST(MemoryGate, CancellingTheJobReleasesTheWaitingFilesUnadmitted) {
  MemoryGate gate(100);
  const CancelFlag cancel = new_flag();
  const MemoryGate::Pass holder = gate.enter(100, cancel);
  auto waiting = std::async(std::launch::async, [&] { return gate.enter(50, cancel).admitted(); });
  ASSERT_TRUE(still_waiting(waiting, gate));
  cancel->store(true);
  // Cancelling must wake the blocked enter; the 5 s bound turns a hang into a failure instead of a
  // stuck run.
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
}

TEST(WorkingMemory, GrowsWithThePixelsAndTheOutputFormat) {
  const JobFile photo{"id", "/in/a.jpg", "/in", 1, 6000, 4000};
  JobOptions options;
  auto estimate = [&](std::string format) {
    options.outputFormat = std::move(format);
    return estimate_working_memory(photo, options);
  };
  const std::uint64_t avif = estimate("avif");
  const std::uint64_t webp = estimate("webp");
  const std::uint64_t jpeg = estimate("jpeg");
  EXPECT_GT(avif, webp);
  EXPECT_GT(webp, jpeg);
  // 6000 × 4000 pixels at 4 bytes each is 96,000,000 bytes.
  EXPECT_GE(jpeg, 4ull * 6000 * 4000);  // at least the decoded pixels

  options.outputFormat = "avif";
  options.resize.enabled = true;
  options.resize.mode = "longest";
  options.resize.longest = 1200;
  // Resizing the longest side from 6000 to 1200 gives 1200×800, a 25th of the pixels; only less
  // than a quarter is required.
  EXPECT_LT(estimate_working_memory(photo, options), avif / 4);

  const JobFile unknown{"id", "/in/b.jpg", "/in", 1, 0, 0};
  // With zero width and height, the estimate is 0.
  EXPECT_EQ(estimate_working_memory(unknown, options), 0u);
}

TEST(WorkingMemory, BudgetTable) {
  struct Case {
    unsigned processors;
    std::uint64_t physical;
    std::uint64_t expected;
  };
  // With physical 0, only the processor count decides: 2 processors give 1 GiB, 64 give 10 GiB.
  for (const Case& c :
       {Case{8, 23 * kGiB, 1280ull << 20}, Case{2, 0, kGiB}, Case{32, 8 * kGiB, 2 * kGiB},
        Case{4, 2 * kGiB, kGiB / 2}, Case{64, 0, 10 * kGiB}}) {
    EXPECT_EQ(working_memory_budget(c.processors, c.physical), c.expected)
        << c.processors << " " << c.physical;
  }
}

}  // namespace
}  // namespace kel
