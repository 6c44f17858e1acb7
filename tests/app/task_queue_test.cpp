/*
 * Tests TaskQueue. push stores a task and returns true only when the caller must schedule a drain,
 * which is once per batch. drain runs the queued tasks in push order on the calling thread. That
 * includes tasks pushed while it runs, and a task that throws does not stop the rest.
 */
#include "app/task_queue.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace kel {
namespace {

TEST(TaskQueue, AsksForOneDrainPerBatch) {
  TaskQueue queue;
  std::vector<int> ran;
  EXPECT_TRUE(queue.push([&] { ran.push_back(1); }));
  // A drain is already pending from the first push, so this push must not ask for another.
  EXPECT_FALSE(queue.push([&] { ran.push_back(2); }));
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The previous drain emptied the batch, so the next push asks again.
  EXPECT_TRUE(queue.push([&] { ran.push_back(3); }));
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(TaskQueue, TasksQueuedWhileDrainingRunInTheSameDrainAfterTheOthers) {
  TaskQueue queue;
  std::vector<int> ran;
  queue.push([&] {
    ran.push_back(1);
    // Pushed from inside a running task: the current drain will reach it, so no new drain is
    // requested, and it runs after task 2.
    EXPECT_FALSE(queue.push([&] { ran.push_back(3); }));
  });
  queue.push([&] { ran.push_back(2); });
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(TaskQueue, AFailingTaskDoesNotStopTheOthers) {
  TaskQueue queue;
  std::vector<int> ran;
  // The exception is absorbed inside drain; without that, task 2 would never run and the exception
  // would escape the test.
  queue.push([] { throw std::runtime_error("boom"); });
  queue.push([&] { ran.push_back(2); });
  queue.drain();
  EXPECT_EQ(ran, (std::vector<int>{2}));
}

// A job's file-done events come from its workers and its final event from the job thread after
// them: whatever the interleaving, each sender's tasks run in the order it sent them.
TEST(TaskQueue, KeepsEachSendersOrderAcrossThreads) {
  // Four senders push 2000 tasks each while one thread drains in a loop. Only that thread appends
  // to ran, so the vector needs no lock. The final drain after done catches anything pushed after
  // the loop's last pass.
  TaskQueue queue;
  constexpr int kSenders = 4;
  constexpr int kEach = 2000;
  std::vector<std::pair<int, int>> ran;
  std::atomic<int> drains_asked{0};
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) {
        if (queue.push([&ran, s, i] { ran.emplace_back(s, i); })) ++drains_asked;
      }
    });
  }
  std::atomic<bool> done{false};
  std::thread main_loop([&] {
    while (!done.load()) queue.drain();
    queue.drain();
  });
  for (auto& sender : senders) sender.join();
  done.store(true);
  main_loop.join();

  ASSERT_EQ(ran.size(), static_cast<std::size_t>(kSenders * kEach));
  std::vector<int> next(kSenders, 0);
  for (const auto& [sender, index] : ran) {
    EXPECT_EQ(index, next[sender]) << "sender " << sender;
    next[sender] = index + 1;
  }
  EXPECT_GE(drains_asked.load(), 1);
}

}  // namespace
}  // namespace kel
