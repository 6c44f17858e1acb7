/*
 * Tests the engine-backed job and file services. Most job tests use a starter that keeps thread
 * bodies instead of running them. This lets registration, ids and cancel flags be checked before
 * any work starts, and lets the test run each body on a thread of its own when the order of events
 * matters. One test uses the default starter and polls the recorded events until the job finishes.
 * The file tests run preview and inspect on generated PNGs and on missing or unreadable inputs.
 */
#include "app/engine_services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_state.hpp"
#include "app_fakes.hpp"
#include "codec/messages.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using nlohmann::json;

std::vector<JobFile> one_file(const std::string& path) {
  // One file with id "f1", no root dir, and its three numeric fields at zero.
  return {JobFile{"f1", path, "", 0, 0, 0}};
}

class JobServiceTest : public ::testing::Test {
 protected:
  JobServiceTest() : state(load_app_state(dir.path() / "settings.json")) {}

  // A starter that keeps the bodies instead of running them.
  ThreadStarter holding_starter() {
    // Reports success without running anything; a test later runs held[i] itself, on its own
    // thread.
    return [this](std::function<void()> body) -> Status {
      held.push_back(std::move(body));
      return success();
    };
  }

  // Returns a copy of the registered job, or nullopt when none is registered.
  std::optional<RunningJob> registered() { return state->job.copy(); }

  test::TempDir dir;
  std::unique_ptr<AppState> state;
  test::RecordingEvents events;
  std::vector<std::function<void()>> held;
};

TEST_F(JobServiceTest, AnEmptyListIsRefusedAndLeavesTheRunningJobAlone) {
  EngineJobService jobs(*state, events, holding_starter());
  EXPECT_EQ(jobs.start(one_file("/x.png"), nullptr, std::nullopt),
            json({{"jobId", "job-1"}, {"ok", true}}));
  const CancelFlag first = registered()->cancel;

  // An empty list is refused with a message. The job already registered keeps its id and is not
  // cancelled, no thread is asked for, and the id counter does not move, so the next job gets
  // "job-2".
  EXPECT_EQ(jobs.start({}, nullptr, "ignored"),
            json({{"message", "没有可处理的图片"}, {"ok", false}}));
  EXPECT_FALSE(first->load());
  EXPECT_EQ(registered()->id, "job-1");
  EXPECT_EQ(held.size(), 1u);
  // The counter did not move.
  EXPECT_EQ(jobs.start(one_file("/x.png"), nullptr, std::nullopt)["jobId"], "job-2");
}

TEST_F(JobServiceTest, IdsAreGivenOrGeneratedAndANewJobRaisesTheOldOne) {
  EngineJobService jobs(*state, events, holding_starter());
  // Absent and empty ids are generated, while a blank id of spaces is kept as given. Only
  // generated ids use the counter: nullopt gives "job-1", then "" gives "job-2".
  const std::optional<std::string> ids[] = {std::nullopt, "abc", "", "  "};
  const char* expected[] = {"job-1", "abc", "job-2", "  "};
  CancelFlag previous;
  for (std::size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(jobs.start(one_file("/x.png"), nullptr, ids[i])["jobId"], expected[i]);
    // Each new start raises the cancel flag of the job it replaces, and cancel() raises the
    // current one.
    if (previous) {
      EXPECT_TRUE(previous->load()) << i;
    }
    previous = registered()->cancel;
    EXPECT_FALSE(previous->load());
    EXPECT_EQ(registered()->id, expected[i]);
  }
  jobs.cancel();
  EXPECT_TRUE(previous->load());
}

TEST_F(JobServiceTest, AThreadThatCannotStartEndsTheJobWithItsMessage) {
  // A starter that fails makes start answer ok false with a message that begins with the failure
  // prefix, and leaves no job registered.
  EngineJobService jobs(*state, events, [](std::function<void()>) -> Status {
    return fail(io_error_from_errno(EAGAIN).text);
  });
  const json answer = jobs.start(one_file("/x.png"), nullptr, "j");
  EXPECT_EQ(answer["ok"], false);
  EXPECT_TRUE(answer["message"].get<std::string>().starts_with("处理失败")) << answer["message"];
  EXPECT_FALSE(registered());
}

TEST_F(JobServiceTest, TheJobRunsOnItsOwnThreadAndClearsItself) {
  const std::string path = dir.file("a.png");
  test::write_file(path, test::make_png(test::quadrants(16, 16)));
  EngineJobService jobs(*state, events);
  json options = {{"outputFormat", "webp"},
                  {"output", {{"mode", "custom"}, {"dir", dir.file("out")}}}};
  EXPECT_EQ(jobs.start(one_file(path), options, "j1")["ok"], true);

  // Polls every 5 ms, for up to 60 s, until the last recorded event is job:finished.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    {
      std::lock_guard lock(events.mutex_);
      if (!events.events.empty() && events.events.back().first == "job:finished") break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the job never finished";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The job clears its record just after its last event.
  while (registered() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  EXPECT_FALSE(registered());
  std::lock_guard lock(events.mutex_);
  // One file gives exactly three events: file-start, file-done with status "done", and the finish
  // carrying the job id.
  ASSERT_EQ(events.events.size(), 3u);
  EXPECT_EQ(events.events[0].first, "job:file-start");
  EXPECT_EQ(events.events[1].first, "job:file-done");
  EXPECT_EQ(events.events[1].second["result"]["status"], "done");
  EXPECT_EQ(events.events[2].second["jobId"], "j1");
}

// A job started while the older one still encodes its file starts its own files only once that
// file is done: the two never run together.
TEST_F(JobServiceTest, ANewJobStartsItsFilesOnceTheReplacedJobHasFinishedItsOwn) {
  const std::string slow = dir.file("slow.png");
  const std::string quick = dir.file("quick.png");
  test::write_file(slow, test::make_png(test::test_pattern(800, 800)));
  test::write_file(quick, test::make_png(test::quadrants(16, 16)));
  const json options = {{"outputFormat", "avif"},
                        {"output", {{"mode", "custom"}, {"dir", dir.file("out")}}}};
  EngineJobService jobs(*state, events, holding_starter());
  // Returns the position of the first event with this name for this job, or -1 when there is none.
  const auto index_of = [&](std::string_view name, std::string_view job) -> std::ptrdiff_t {
    std::lock_guard lock(events.mutex_);
    for (std::size_t i = 0; i < events.events.size(); ++i) {
      if (events.events[i].first == name && events.events[i].second["jobId"] == job) return i;
    }
    return -1;
  };

  ASSERT_EQ(jobs.start({JobFile{"slow", slow, "", 0, 800, 800}}, options, "older")["ok"], true);
  std::thread older(held.at(0));
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (index_of("job:file-start", "older") < 0 && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The newer job starts only after the older one's file has begun. Starting it raises the older
  // job's cancel flag, yet the older file's file-done must still come before the newer file-start.
  ASSERT_EQ(jobs.start({JobFile{"quick", quick, "", 0, 16, 16}}, options, "newer")["ok"], true);
  std::thread newer(held.at(1));
  older.join();
  newer.join();

  const std::ptrdiff_t older_done = index_of("job:file-done", "older");
  const std::ptrdiff_t newer_start = index_of("job:file-start", "newer");
  ASSERT_GE(older_done, 0);
  ASSERT_GE(newer_start, 0);
  EXPECT_LT(older_done, newer_start);
}

TEST(FileService, AnswersEmptyWhenNoPreviewCanBeMade) {
  test::TempDir dir;
  test::write_file(dir.file("x.jpg"), std::string_view("not an image"));
  EngineFileService files;
  // A missing file, a file that is not an image, and a directory each give the empty string.
  EXPECT_EQ(files.preview(dir.file("missing.png"), 128), "");
  EXPECT_EQ(files.preview(dir.file("x.jpg"), 128), "");
  EXPECT_EQ(files.preview(dir.path().string(), 128), "");

  test::write_file(dir.file("a.png"), test::make_png(test::quadrants(20, 10)));
  // A valid PNG with a maximum size of 8 gives a WebP data URL.
  EXPECT_TRUE(files.preview(dir.file("a.png"), 8).starts_with("data:image/webp;base64,"));
}

TEST(FileService, InspectWritesTheEntriesAsJson) {
  test::TempDir dir;
  test::write_file(dir.file("a.png"), test::make_png(test::quadrants(20, 10)));
  EngineFileService files;
  // A recursive inspect of the folder finds the single PNG and reports its width; an empty list
  // gives an empty JSON array.
  const json entries = json::parse(files.inspect({dir.path().string()}, true));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["path"], dir.file("a.png"));
  EXPECT_EQ(entries[0]["width"], 20);
  EXPECT_EQ(json::parse(files.inspect({}, true)), json::array());
}

}  // namespace
}  // namespace kel
