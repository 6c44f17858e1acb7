#include "app/page_event_batcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kel {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The test thread plays the main loop: it runs what was posted when it chooses, and sees after
// how long each task asked to run.
class StepLoop final : public MainLoop {
 public:
  struct Waiting {
    milliseconds delay;
    std::function<void()> task;
  };
  void post(std::function<void()> task) override { post_after(milliseconds(0), std::move(task)); }
  void post_after(milliseconds delay, std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    waiting_.push_back({delay, std::move(task)});
  }
  std::vector<milliseconds> delays() {
    std::lock_guard lock(mutex_);
    std::vector<milliseconds> out;
    for (const Waiting& w : waiting_) out.push_back(w.delay);
    return out;
  }
  // Runs the tasks waiting now, oldest first.
  void run() {
    std::deque<Waiting> now;
    {
      std::lock_guard lock(mutex_);
      now.swap(waiting_);
    }
    for (Waiting& w : now) w.task();
  }

 private:
  std::mutex mutex_;
  std::deque<Waiting> waiting_;
};

// The page: keeps every script it is handed, and answers each at once or when told to.
struct FakePage {
  bool answer_at_once = false;
  std::vector<json> batches;  // each script's events as [[name, payload], ...]
  std::function<void()> pending_done;

  PageEventBatcher::Deliver deliver() {
    return [this](const std::string& script, std::function<void()> done) {
      batches.push_back(events_of(script));
      if (answer_at_once) {
        done();
      } else {
        pending_done = std::move(done);
      }
    };
  }
  void answer() {
    ASSERT_TRUE(pending_done);
    std::exchange(pending_done, nullptr)();
  }
  // The array the script hands to the page: after the function, up to the closing ");".
  static json events_of(const std::string& script) {
    const std::size_t start = script.rfind("})([");
    EXPECT_NE(start, std::string::npos) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    return json::parse(script.substr(start + 3, script.size() - 2 - (start + 3)));
  }
};

struct Fixture {
  StepLoop loop;
  FakePage page;
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  PageEventBatcher batcher{loop, page.deliver(), [this] { return now; }};
};

json event(std::string_view name, const json& payload) {
  return json::array({name, payload});
}

TEST(PageEventBatcher, AnEventAfterAQuietSpellGoesAtOnceInAScriptOfItsOwn) {
  Fixture f;
  f.batcher.add("menu:about", nullptr);
  EXPECT_EQ(f.loop.delays(), std::vector<milliseconds>{milliseconds(0)});
  EXPECT_TRUE(f.page.batches.empty()) << "sent from the main loop, not the sending thread";
  f.loop.run();
  ASSERT_EQ(f.page.batches.size(), 1u);
  EXPECT_EQ(f.page.batches[0], json::array({event("menu:about", nullptr)}));
}

TEST(PageEventBatcher, EventsThatArriveMeanwhileWaitForThePageAndTheFrameThenGoTogether) {
  Fixture f;
  f.batcher.add("job:file-start", {{"jobId", "j"}, {"id", "a"}});
  f.loop.run();
  ASSERT_EQ(f.page.batches.size(), 1u);

  // The page has not run the first script yet: nothing more is sent.
  f.now += milliseconds(5);
  f.batcher.add("job:file-done", {{"jobId", "j"}, {"result", {{"id", "a"}}}});
  f.batcher.add("job:file-start", {{"jobId", "j"}, {"id", "b"}});
  EXPECT_TRUE(f.loop.delays().empty());

  // Once it has, the rest of two frames passes before the next script.
  f.page.answer();
  EXPECT_EQ(f.loop.delays(), std::vector<milliseconds>{milliseconds(28)});
  f.batcher.add("job:file-done", {{"jobId", "j"}, {"result", {{"id", "b"}}}});
  EXPECT_EQ(f.loop.delays().size(), 1u) << "one send waits for everything";
  f.now += milliseconds(28);
  f.loop.run();
  ASSERT_EQ(f.page.batches.size(), 2u);
  EXPECT_EQ(f.page.batches[1],
            json::array({event("job:file-done", {{"jobId", "j"}, {"result", {{"id", "a"}}}}),
                         event("job:file-start", {{"jobId", "j"}, {"id", "b"}}),
                         event("job:file-done", {{"jobId", "j"}, {"result", {{"id", "b"}}}})}));

  // A page that took longer than two frames gets the next batch as soon as it is done.
  f.batcher.add("job:finished", {{"jobId", "j"}});
  f.now += milliseconds(40);
  f.page.answer();
  EXPECT_EQ(f.loop.delays(), std::vector<milliseconds>{milliseconds(0)});
  f.loop.run();
  ASSERT_EQ(f.page.batches.size(), 3u);
  f.page.answer();
  EXPECT_TRUE(f.loop.delays().empty()) << "nothing left, nothing scheduled";
}

TEST(PageEventBatcher, WithoutAPageLaterEventsStillGo) {
  Fixture f;
  f.page.answer_at_once = true;  // as with no window: dropped, done at once
  f.batcher.add("app:open-paths", json::array({"/a.png"}));
  f.loop.run();
  f.now += milliseconds(100);
  f.batcher.add("app:open-paths", json::array({"/b.png"}));
  f.loop.run();
  ASSERT_EQ(f.page.batches.size(), 2u);
  EXPECT_EQ(f.page.batches[1], json::array({event("app:open-paths", json::array({"/b.png"}))}));
}

// A job's workers send their events at once from many threads, and the job thread its final
// event after them: the page gets each event once, each sender's events in order, the final one
// last, in far fewer scripts than events.
TEST(PageEventBatcher, ManySendersReachThePageInOrderInFewScripts) {
  Fixture f;
  f.page.answer_at_once = true;
  constexpr int kWorkers = 8;
  constexpr int kFilesEach = 150;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&f, w] {
      for (int i = 0; i < kFilesEach; ++i) {
        const std::string id = std::to_string(w) + "-" + std::to_string(i);
        f.batcher.add("job:file-start", {{"jobId", "j"}, {"id", id}});
        f.batcher.add("job:file-done", {{"jobId", "j"}, {"result", {{"id", id}}}});
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  f.batcher.add("job:finished", {{"jobId", "j"}});
  for (int round = 0; round < 10; ++round) {
    f.now += milliseconds(33);
    f.loop.run();
  }

  std::vector<json> received;
  for (const json& batch : f.page.batches)
    received.insert(received.end(), batch.begin(), batch.end());
  ASSERT_EQ(received.size(), std::size_t{kWorkers * kFilesEach * 2 + 1});
  EXPECT_EQ(f.page.batches.size(), 1u) << "all of it arrived before the loop ran: one script";
  EXPECT_EQ(received.back()[0], "job:finished");
  std::vector<int> next(kWorkers, 0);
  for (std::size_t k = 0; k + 1 < received.size(); ++k) {
    const json& e = received[k];
    const bool start = e[0] == "job:file-start";
    const std::string id = start ? e[1]["id"] : e[1]["result"]["id"];
    const int w = std::stoi(id.substr(0, id.find('-')));
    const int i = std::stoi(id.substr(id.find('-') + 1));
    const int step = next[static_cast<std::size_t>(w)]++;
    ASSERT_EQ(i, step / 2) << "worker " << w << " out of order at " << k;
    ASSERT_EQ(start, step % 2 == 0) << "worker " << w << " out of order at " << k;
  }
}

}  // namespace
}  // namespace kel
