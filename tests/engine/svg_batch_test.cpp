// SVG documents through the listing and the job: each worker's renderer process, what it may
// hold beside the program, and how it ends.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/messages.hpp"
#include "engine/inspection.hpp"
#include "engine/job_runner.hpp"
#include "engine/resource_gate.hpp"
#include "support/svg_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;

const std::string kTakesTooLong(msg::kSvgTakesTooLong);
const std::string kNeedsTooMuchMemory(msg::kSvgNeedsTooMuchMemory);

// The most memory this test program's renderers held together, sampled while it lives.
class RendererMemoryPeak {
 public:
  RendererMemoryPeak()
      : sampler_([this] {
          while (!done_) {
            std::uint64_t together = 0;
            for (const auto& process : test::renderer_processes()) together += process.resident;
            peak_ = std::max<std::uint64_t>(peak_, together);
            std::this_thread::sleep_for(2ms);
          }
        }) {}
  ~RendererMemoryPeak() { stop(); }
  std::uint64_t stop() {
    done_ = true;
    if (sampler_.joinable()) sampler_.join();
    return peak_;
  }

 private:
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> peak_{0};
  std::thread sampler_;
};

// What the renderers may hold together: the budget the program's files keep to, besides the
// libraries each renderer maps (counted in each one's resident memory).
std::uint64_t renderers_allowance(std::size_t renderers) {
  return working_memory_budget(std::thread::hardware_concurrency(), physical_memory_bytes()) +
         renderers * (32u << 20);
}

struct RecordingSink : EventSink {
  std::mutex lock;
  nlohmann::json finished;
  std::string last;
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard guard(lock);
    last = event;
    if (payload.contains("results")) finished = payload;
  }
};

struct NoRegistry : RunningJobRegistry {
  void clear_if_owned(const CancelFlag&) override {}
};

JobTask svg_job(RecordingSink& sink, NoRegistry& registry, const test::TempDir& dir,
                const std::vector<std::string>& names, std::uint32_t workers,
                std::string conflict = "overwrite") {
  JobTask task;
  task.events = &sink;
  task.registry = &registry;
  for (const std::string& name : names) {
    task.files.push_back({name, dir.file(name), dir.path().string(), 0, 0, 0});
  }
  task.job_id = "job-svg";
  task.options = {
      {"outputFormat", "png"},
      {"concurrency", workers},
      {"onlyIfSmaller", false},
      {"output", {{"mode", "custom"}, {"dir", dir.file("out")}, {"conflict", conflict}}}};
  task.cancel = std::make_shared<std::atomic<bool>>(false);
  return task;
}

// The list shows each icon at the size it is drawn at, whatever units its document uses.
TEST(SvgBatch, ListedSizesAreDrawnSizes) {
  test::TempDir dir;
  const std::vector<std::pair<std::string, std::string>> sizes = {
      {"24", "24"}, {"10.5", "7.2"}, {"1in", "2em"}, {"25.4mm", "36pt"}, {"100%", "40"}};
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) {
    const auto& [width, height] = sizes[i % sizes.size()];
    const std::string name = "icon-" + std::to_string(i) + ".svg";
    test::write_file(dir.file(name),
                     R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" + width +
                         R"(" height=")" + height +
                         R"(" viewBox="0 0 24 24"><circle cx="12" cy="12" r="8"/></svg>)");
    names.push_back(name);
  }
  const std::vector<InspectEntry> listed = inspect_files({dir.path().string()}, false);
  ASSERT_EQ(listed.size(), names.size());

  RecordingSink sink;
  NoRegistry registry;
  JobTask task = svg_job(sink, registry, dir, {}, 4);
  for (const InspectEntry& entry : listed) {
    ASSERT_TRUE(entry.supported) << entry.name << ": " << entry.error;
    task.files.push_back(
        {entry.id, entry.path, entry.rootDir, entry.size, entry.width, entry.height});
  }
  job_thread(std::move(task));
  ASSERT_EQ(sink.last, "job:finished");
  for (const auto& result : sink.finished["results"]) {
    const auto entry = std::find_if(listed.begin(), listed.end(),
                                    [&](const InspectEntry& e) { return e.id == result["id"]; });
    ASSERT_NE(entry, listed.end());
    ASSERT_EQ(result["status"], "done") << result.dump();
    EXPECT_EQ(result["sourceWidth"], entry->width) << entry->name;
    EXPECT_EQ(result["sourceHeight"], entry->height) << entry->name;
  }
}

// A renderer kept from working (here, stopped from outside) holds only the row of its own file:
// the others are listed meanwhile, and the listing ends seconds after, with the time message for
// that file, instead of a minute later.
TEST(SvgBatch, AStalledMeasureHoldsOnlyItsOwnFile) {
  test::TempDir dir;
  test::write_file(dir.file("a-style.svg"), test::costly_style_sheet());
  for (int i = 0; i < 30; ++i) {
    test::write_file(dir.file("icon-" + std::to_string(i) + ".svg"), test::svg_icon());
  }
  std::atomic<bool> listed{false};
  std::atomic<pid_t> stopped{0};
  std::thread holder([&] {
    while (!listed && stopped == 0) {
      for (const auto& process : test::renderer_processes()) {
        if (process.state != 'Z' && process.processor_time >= 200ms) {
          ::kill(process.pid, SIGSTOP);
          stopped = process.pid;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  std::vector<InspectEntry> entries;
  const auto start = std::chrono::steady_clock::now();
  test::finish_within(90s, "listing beside a stalled renderer",
                      [&] { entries = inspect_files({dir.path().string()}, false); });
  const auto took = std::chrono::steady_clock::now() - start;
  listed = true;
  holder.join();
  if (stopped) ::kill(stopped, SIGCONT);

  ASSERT_NE(stopped.load(), 0) << "the style sheet's renderer was never seen at work";
  EXPECT_LT(took, 15s);
  ASSERT_EQ(entries.size(), 31u);
  for (const InspectEntry& entry : entries) {
    if (entry.name == "a-style.svg") {
      EXPECT_EQ(entry.error, kTakesTooLong);
    } else {
      EXPECT_TRUE(entry.supported) << entry.name << ": " << entry.error;
      EXPECT_EQ(entry.width, 24u) << entry.name;
    }
  }
}

// Eight long documents listed together: their renderers, each allowed hundreds of megabytes for
// its text, take turns within the budget instead of all at once.
TEST(SvgBatch, ListingRenderersStayWithinTheBudget) {
  test::TempDir dir;
  const std::string groups = test::empty_groups();
  for (int i = 0; i < 8; ++i)
    test::write_file(dir.file("groups-" + std::to_string(i) + ".svg"), groups);
  RendererMemoryPeak peak;
  std::vector<InspectEntry> entries;
  test::finish_within(120s, "listing eight long documents",
                      [&] { entries = inspect_files({dir.path().string()}, false); });
  EXPECT_LE(peak.stop(), renderers_allowance(8));
  ASSERT_EQ(entries.size(), 8u);
  for (const InspectEntry& entry : entries) {
    EXPECT_FALSE(entry.supported) << entry.name;
    EXPECT_TRUE(entry.error == kNeedsTooMuchMemory || entry.error == kTakesTooLong)
        << entry.name << ": " << entry.error;
  }
}

// Four tiny documents whose pattern tile alone would take 1.6 GB each, on four workers: each
// renderer is held to what its tiny canvas and text may need, and fails with the memory message.
TEST(SvgBatch, JobRenderersStayWithinTheBudget) {
  test::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back("pattern-" + std::to_string(i) + ".svg");
    test::write_file(dir.file(names.back()), test::huge_pattern_tile());
  }
  RecordingSink sink;
  NoRegistry registry;
  RendererMemoryPeak peak;
  test::finish_within(120s, "the pattern documents",
                      [&] { job_thread(svg_job(sink, registry, dir, names, 4)); });
  EXPECT_LE(peak.stop(), renderers_allowance(4));
  ASSERT_EQ(sink.last, "job:finished");
  for (const auto& result : sink.finished["results"]) {
    EXPECT_EQ(result["message"], kNeedsTooMuchMemory) << result.dump();
  }
}

// Cancelling a job ends every renderer of its workers within a second, those measuring for the
// "skip" policy's early test included.
TEST(SvgBatch, CancelEndsEveryRendererOfTheJob) {
  test::TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 4; ++i) {
    names.push_back("style-" + std::to_string(i) + ".svg");
    test::write_file(dir.file(names.back()), test::costly_style_sheet());
    names.push_back("icon-" + std::to_string(i) + ".svg");
    test::write_file(dir.file(names.back()), test::svg_icon());
  }
  RecordingSink sink;
  NoRegistry registry;
  JobTask task = svg_job(sink, registry, dir, names, 4, "skip");
  const CancelFlag cancel = task.cancel;
  std::thread job([&] { job_thread(std::move(task)); });

  // Renderers that have not ended, and of those the ones with some work behind them.
  const auto renderers = [](std::chrono::milliseconds worked) {
    std::size_t count = 0;
    for (const auto& process : test::renderer_processes()) {
      count += process.state != 'Z' && process.processor_time >= worked;
    }
    return count;
  };
  const auto busy = [&] { return renderers(200ms); };
  const auto running = [&] { return renderers(0ms); };
  const auto seen_until = std::chrono::steady_clock::now() + 30s;
  while (busy() < 2 && std::chrono::steady_clock::now() < seen_until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_GE(busy(), 2u) << "the style sheets' renderers were never seen at work";
  cancel->store(true);
  const auto cancelled = std::chrono::steady_clock::now();
  while (running() > 0 && std::chrono::steady_clock::now() - cancelled < 5s) {
    std::this_thread::sleep_for(5ms);
  }
  const auto ended_after = std::chrono::steady_clock::now() - cancelled;
  job.join();
  EXPECT_LT(ended_after, test::allowing_for_sanitizers(1s));
  EXPECT_EQ(sink.last, "job:cancelled");
}

}  // namespace
}  // namespace kel
