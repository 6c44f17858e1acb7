/*
 * Checks GlibMainLoop's post and post_after on the default GLib main context. Tasks posted from
 * another thread must run on the thread that iterates the context, in posting order, and a post
 * made from that thread must not run during the call itself. iterate_until drives the context by
 * hand with a time limit, since no loop runs on its own in these tests.
 */
#include "platform/glib_main_loop.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace kel {
namespace {

// Runs the default main context until `done` holds, within a generous safety limit.
template <class Done>
bool iterate_until(Done done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

TEST(GlibMainLoop, RunsPostedTasksOnTheLoopThreadInOrder) {
  static GlibMainLoop loop;  // wake-ups may outlive a test's locals
  std::vector<int> ran;
  const std::thread::id loop_thread = std::this_thread::get_id();
  bool all_on_loop_thread = true;

  loop.post([&] { ran.push_back(0); });
  EXPECT_TRUE(ran.empty()) << "a post from the loop thread must not run at once";

  // Another thread posts 1 to 500. Together with the 0 posted above, the expected sequence is 0
  // through 500: 501 tasks in order.
  std::thread sender([&] {
    for (int i = 1; i <= 500; ++i) {
      loop.post([&, i] {
        all_on_loop_thread = all_on_loop_thread && std::this_thread::get_id() == loop_thread;
        ran.push_back(i);
      });
    }
  });
  sender.join();
  ASSERT_TRUE(iterate_until([&] { return ran.size() == 501; }));
  for (int i = 0; i <= 500; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
  EXPECT_TRUE(all_on_loop_thread);

  // A later batch needs a new wake-up, and gets it.
  loop.post([&] { ran.push_back(501); });
  ASSERT_TRUE(iterate_until([&] { return ran.size() == 502; }));
}

TEST(GlibMainLoop, RunsADelayedTaskOnTheLoopThreadOnceItsTimeHasPassed) {
  static GlibMainLoop loop;
  // The time is taken before the sender even starts, so the 30 ms lower bound must hold regardless
  // of thread start-up delay.
  const auto posted = std::chrono::steady_clock::now();
  // ran is atomic because iterate_until polls it; ran_at and on_loop_thread are read only after it
  // turns true.
  std::atomic<bool> ran = false;
  std::chrono::steady_clock::time_point ran_at;
  bool on_loop_thread = false;
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::thread sender([&] {
    loop.post_after(std::chrono::milliseconds(30), [&] {
      ran_at = std::chrono::steady_clock::now();
      on_loop_thread = std::this_thread::get_id() == loop_thread;
      ran = true;
    });
  });
  sender.join();
  ASSERT_TRUE(iterate_until([&] { return ran.load(); }));
  EXPECT_GE(ran_at - posted, std::chrono::milliseconds(30));
  EXPECT_TRUE(on_loop_thread);
}

}  // namespace
}  // namespace kel
