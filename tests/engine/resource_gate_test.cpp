#include "engine/resource_gate.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/heif_fixture.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
constexpr std::uint64_t kUnreadable = 777;

CancelFlag new_flag() {
  return std::make_shared<std::atomic<bool>>(false);
}

// Whether the future is still waiting once `count` files wait at the gate.
template <typename T>
bool still_waiting(std::future<T>& f, ResourceGate& gate, std::uint64_t count = 1) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (gate.waiting() < count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(1ms);
  }
  return f.wait_for(50ms) == std::future_status::timeout;
}

TEST(ResourceGate, FilesEnterWhileTheyFitAndTheNextWaitsForRoom) {
  ResourceGate gate(100, 8);
  const CancelFlag cancel = new_flag();
  auto first = std::make_unique<ResourceGate::Pass>(gate.enter(60, 1, cancel));
  const ResourceGate::Pass second = gate.enter(40, 1, cancel);  // exactly fills the budget
  ASSERT_TRUE(first->admitted());
  ASSERT_TRUE(second.admitted());

  auto third = std::async(std::launch::async, [&] { return gate.enter(30, 1, cancel).admitted(); });
  ASSERT_TRUE(still_waiting(third, gate));
  first.reset();
  EXPECT_TRUE(third.get());
}

TEST(ResourceGate, AFileLargerThanTheBudgetRunsAlone) {
  ResourceGate gate(100, 8);
  const CancelFlag cancel = new_flag();
  auto huge = std::make_unique<ResourceGate::Pass>(gate.enter(500, 1, cancel));
  ASSERT_TRUE(huge->admitted());
  auto small = std::async(std::launch::async, [&] { return gate.enter(1, 1, cancel).admitted(); });
  ASSERT_TRUE(still_waiting(small, gate));
  huge.reset();
  EXPECT_TRUE(small.get());
}

TEST(ResourceGate, ASmallFileDoesNotPassALargeOneWaitingBeforeIt) {
  ResourceGate gate(100, 8);
  const CancelFlag cancel = new_flag();
  auto holder = std::make_unique<ResourceGate::Pass>(gate.enter(50, 1, cancel));
  std::atomic<bool> large_in{false};
  auto large = std::async(std::launch::async, [&] {
    const ResourceGate::Pass pass = gate.enter(80, 1, cancel);
    large_in = true;
    std::this_thread::sleep_for(100ms);
    return pass.admitted();
  });
  ASSERT_TRUE(still_waiting(large, gate));
  // 30 would fit beside the holder, but the large file asked first; beside the large one it
  // does not fit, so it enters once the large one has been in and left.
  auto small = std::async(std::launch::async, [&] {
    const ResourceGate::Pass pass = gate.enter(30, 1, cancel);
    return pass.admitted() && large_in.load();
  });
  ASSERT_TRUE(still_waiting(small, gate, 2));
  holder.reset();
  EXPECT_TRUE(large.get());
  EXPECT_TRUE(small.get());
}

// Raising the flag and waking the gate releases the waiting files at once, while the file
// they wait for is still in.
TEST(ResourceGate, CancellingTheJobReleasesTheWaitingFilesUnadmitted) {
  ResourceGate gate(100, 8);
  const CancelFlag cancel = new_flag();
  const ResourceGate::Pass holder = gate.enter(100, 1, cancel);
  auto waiting =
      std::async(std::launch::async, [&] { return gate.enter(50, 1, cancel).admitted(); });
  ASSERT_TRUE(still_waiting(waiting, gate));
  cancel->store(true);
  gate.wake();
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  EXPECT_EQ(gate.waiting(), 0u);
}

// Files of two jobs with their own flags: one that gives up, first in line or further back, holds
// back none of the others.
TEST(ResourceGate, AFileThatGivesUpLeavesItsPlaceToTheNext) {
  ResourceGate gate(100, 8);
  const CancelFlag holder_flag = new_flag();
  const CancelFlag replaced = new_flag();
  const CancelFlag running = new_flag();
  const CancelFlag replaced_again = new_flag();
  // Whether the file got its answer; a file stuck in the queue is let go so the test can end.
  const auto answered = [&](auto& file) {
    if (file.wait_for(10s) == std::future_status::ready) return true;
    for (const CancelFlag& flag : {holder_flag, replaced, running, replaced_again}) *flag = true;
    gate.wake();
    return false;
  };
  auto holder = std::make_unique<ResourceGate::Pass>(gate.enter(60, 1, holder_flag));

  // First in line: the file behind it fits beside the holder and goes in once it has gone.
  auto first =
      std::async(std::launch::async, [&] { return gate.enter(50, 1, replaced).admitted(); });
  ASSERT_TRUE(still_waiting(first, gate, 1));
  auto behind = std::async(std::launch::async, [&] { return gate.enter(30, 1, running); });
  ASSERT_TRUE(still_waiting(behind, gate, 2));
  replaced->store(true);
  gate.wake();
  EXPECT_FALSE(first.get());
  ASSERT_TRUE(answered(behind));
  ResourceGate::Pass in = behind.get();
  EXPECT_TRUE(in.admitted());

  // Further back: the files around it go in as room comes.
  auto ahead = std::async(std::launch::async, [&] { return gate.enter(50, 1, running); });
  ASSERT_TRUE(still_waiting(ahead, gate, 1));
  auto middle =
      std::async(std::launch::async, [&] { return gate.enter(45, 1, replaced_again).admitted(); });
  ASSERT_TRUE(still_waiting(middle, gate, 2));
  auto last = std::async(std::launch::async, [&] { return gate.enter(10, 1, running); });
  ASSERT_TRUE(still_waiting(last, gate, 3));
  replaced_again->store(true);
  gate.wake();
  EXPECT_FALSE(middle.get());
  holder.reset();
  { ResourceGate::Pass gone = std::move(in); }
  ASSERT_TRUE(answered(ahead));
  ASSERT_TRUE(answered(last));
  EXPECT_TRUE(ahead.get().admitted());
  EXPECT_TRUE(last.get().admitted());
}

// A file whose encoder has released the decoded pixels holds less: the next file enters into what
// its pass gave back, and each leaves with only what it still holds.
TEST(ResourceGate, AShrunkPassLetsTheNextFileIn) {
  ResourceGate gate(100, 8);
  const CancelFlag cancel = new_flag();
  auto first = std::make_unique<ResourceGate::Pass>(gate.enter(80, 1, cancel));
  auto second = std::async(std::launch::async, [&] { return gate.enter(50, 1, cancel); });
  ASSERT_TRUE(still_waiting(second, gate));
  first->shrink_to(90);  // a pass never grows
  ASSERT_TRUE(still_waiting(second, gate));
  first->shrink_to(50);
  if (second.wait_for(10s) != std::future_status::ready) {
    cancel->store(true);
    gate.wake();
    FAIL() << "the second file never entered";
  }
  ResourceGate::Pass in = second.get();
  EXPECT_TRUE(in.admitted());

  first.reset();
  { ResourceGate::Pass gone = std::move(in); }
  const ResourceGate::Pass holder = gate.enter(60, 1, cancel);
  auto fits = std::async(std::launch::async, [&] { return gate.enter(40, 1, cancel).admitted(); });
  if (fits.wait_for(10s) != std::future_status::ready) {
    cancel->store(true);
    gate.wake();
    FAIL() << "the budget was not whole again";
  }
  EXPECT_TRUE(fits.get());
}

TEST(ResourceGate, AFileWaitsForTheThreadsItAsksForAndNeverGetsMoreThanThereAre) {
  ResourceGate gate(1000, 4);
  const CancelFlag cancel = new_flag();
  auto large = std::make_unique<ResourceGate::Pass>(gate.enter(10, 3, cancel));
  EXPECT_EQ(large->threads(), 3u);
  const ResourceGate::Pass small = gate.enter(10, 1, cancel);  // the last free thread
  auto second = std::async(std::launch::async, [&] { return gate.enter(10, 3, cancel).threads(); });
  ASSERT_TRUE(still_waiting(second, gate));
  large.reset();
  EXPECT_EQ(second.get(), 3u);

  ResourceGate alone(1000, 4);
  EXPECT_EQ(alone.enter(10, 9, cancel).threads(), 4u);
  EXPECT_EQ(alone.enter(10, 0, cancel).threads(), 1u);
}

TEST(WorkingMemory, GrowsWithThePixelsAndTheOutputFormat) {
  const JobFile photo{"id", "/in/a.jpg", "/in", 1, 6000, 4000};
  JobOptions options;
  auto estimate = [&](std::string format) {
    options.outputFormat = std::move(format);
    return estimate_working_memory(photo, options, kUnreadable).peak;
  };
  const std::uint64_t avif = estimate("avif");
  const std::uint64_t webp = estimate("webp");
  const std::uint64_t jpeg = estimate("jpeg");
  EXPECT_GT(avif, webp);
  EXPECT_GT(webp, jpeg);
  EXPECT_GE(jpeg, 4ull * 6000 * 4000);  // at least the decoded pixels

  options.outputFormat = "avif";
  options.resize.enabled = true;
  options.resize.mode = "longest";
  options.resize.longest = 1200;
  EXPECT_LT(estimate_working_memory(photo, options, kUnreadable).peak, avif / 4);
}

// A file whose size the page did not know is measured from its header, and one whose header
// cannot be read is charged what the caller says, never nothing.
TEST(WorkingMemory, AnUnknownSizeIsReadFromTheFile) {
  test::TempDir dir;
  const std::string picture = dir.file("picture.png");
  const std::string unreadable = dir.file("unreadable.png");
  test::write_file(picture, test::make_png(test::quadrants(300, 200)));
  test::write_file(unreadable, "not a picture");
  JobOptions options;
  options.outputFormat = "webp";
  const auto estimate = [&](const std::string& path, std::uint32_t width, std::uint32_t height) {
    return estimate_working_memory(JobFile{"id", path, dir.path().string(), 0, width, height},
                                   options, kUnreadable)
        .peak;
  };
  EXPECT_EQ(estimate(picture, 0, 0), estimate(picture, 300, 200));
  EXPECT_EQ(estimate(picture, 300, 0), estimate(picture, 300, 200));
  EXPECT_EQ(estimate(unreadable, 0, 0), kUnreadable);
  EXPECT_EQ(estimate(dir.file("missing.png"), 0, 0), kUnreadable);
}

// A HEIF picture is decoded whole before it is cropped to the size the page lists, so the file is
// charged what its decoding holds, not the listed size.
TEST(WorkingMemory, ACroppedHeifIsChargedThePictureBuiltBeforeTheCrop) {
  namespace fx = test::heif_fixture;
  test::TempDir dir;
  const std::string path = dir.file("cropped.heic");
  fx::Item grid = fx::derived_item(2, "grid", std::vector<std::uint32_t>(16 * 16, 1),
                                   fx::grid_data(16, 16, 1024, 1024), 1024, 1024);
  grid.crop = {2, 2};
  test::write_file(path, fx::assemble({fx::coded_item(1), grid}, 2));
  JobOptions options;
  options.outputFormat = "jpeg";
  for (const std::uint32_t listed : {2u, 0u}) {
    const WorkingMemory memory = estimate_working_memory(
        JobFile{"id", path, dir.path().string(), 1, listed, listed}, options, kUnreadable);
    EXPECT_GE(memory.peak, 4u * 1024 * 1024) << "listed at " << listed;
    EXPECT_LT(memory.encoding, 1024u) << "listed at " << listed;
  }
}

// A large file's freed buffers go back to the system at once, a small file's stay for the next.
TEST(WorkingMemory, OnlyLargeFilesHandTheirFreedMemoryBack) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    const char* format;
    bool hands_back;
  };
  for (const Case& c : {Case{640, 480, "jpeg", false}, Case{1024, 768, "webp", false},
                        Case{1920, 1080, "jpeg", false}, Case{6000, 4000, "jpeg", true},
                        Case{4000, 3000, "webp", true}, Case{3000, 2000, "avif", true}}) {
    JobOptions options;
    options.outputFormat = c.format;
    const WorkingMemory memory = estimate_working_memory(
        JobFile{"id", "/in/a.jpg", "/in", 1, c.width, c.height}, options, kUnreadable);
    EXPECT_EQ(hands_back_freed_memory(memory), c.hands_back)
        << c.width << "x" << c.height << " to " << c.format << ": peak " << memory.peak;
  }
}

TEST(WorkingMemory, BudgetTable) {
  struct Case {
    unsigned processors;
    std::uint64_t physical;
    std::uint64_t expected;
  };
  for (const Case& c :
       {Case{8, 23 * kGiB, kGiB}, Case{12, 23 * kGiB, 1536ull << 20}, Case{2, 0, kGiB},
        Case{32, 8 * kGiB, 2 * kGiB}, Case{4, 2 * kGiB, kGiB / 2}, Case{64, 0, 8 * kGiB}}) {
    EXPECT_EQ(working_memory_budget(c.processors, c.physical), c.expected)
        << c.processors << " " << c.physical;
  }
}

}  // namespace
}  // namespace kel
