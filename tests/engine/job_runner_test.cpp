/*
 * Exercises run_batch and job_thread, which spread a job's files over worker threads, together
 * with the sizing helpers worker_count and encoder_threads. Each test builds a JobTask through
 * make_task. A RecordingSink collects the emitted events, a FakeRegistry records which job is
 * current, and usually a FileProcessor lambda replaces the real per-file work. That lambda lets a
 * test watch how many files run at once, the thread count each file gets, and the PixelsReleased
 * callback. run_batch returns the results directly, while job_thread also emits the job's events,
 * ending with job:finished or job:cancelled. Tests that share a JobLane between two tasks check
 * how a newer job waits for an older one. Tests that pass an empty processor run real files from a
 * temporary folder.
 */
#include "engine/job_runner.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "base/path_identity.hpp"
#include "codec/decode.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

// Workers emit from their own threads, so emit appends under the lock. names() and count() read
// without the lock and are meant for after the job has ended, unless the caller holds lock itself.
struct RecordingSink : EventSink {
  std::mutex lock;
  std::vector<std::pair<std::string, nlohmann::json>> events;
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard guard(lock);
    events.emplace_back(std::string(event), payload);
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : events) out.push_back(e.first);
    return out;
  }
  std::size_t count(std::string_view name) {
    std::size_t n = 0;
    for (auto& e : events) n += e.first == name;
    return n;
  }
};

// current is cleared only when the flag being cleared is the one recorded as owner. A newer job
// registered under the same id therefore keeps its entry.
struct FakeRegistry : RunningJobRegistry {
  std::string current;
  CancelFlag owner;
  void clear_if_owned(const CancelFlag& cancel) override {
    if (owner == cancel) current.clear();
  }
};

// File i gets id fi, path /in/i.png under root /in, size 100+i, width 10+i and height 20+i. The
// cancelled and failed results are checked against these numbers.
std::vector<JobFile> files(int n) {
  std::vector<JobFile> out;
  for (int i = 0; i < n; ++i) {
    const std::string n = std::to_string(i);
    out.push_back({std::string("f").append(n), std::string("/in/").append(n).append(".png"), "/in",
                   static_cast<std::uint64_t>(100 + i), static_cast<std::uint32_t>(10 + i),
                   static_cast<std::uint32_t>(20 + i)});
  }
  return out;
}

// The identity fields come from new_file_result. The file is then marked ok, with an output path
// equal to its input path plus .out and the message m, which the cancel tests look for in
// rewritten results.
FileResult done_result(const JobFile& file, std::string status = "done") {
  FileResult r = new_file_result(file);
  r.status = std::move(status);
  r.ok = true;
  r.outputPath = file.path + ".out";
  r.message = "m";
  return r;
}

// Every task gets its own cancel flag, the job id job-1 and 4 processors. memory_budget and lane
// keep their defaults unless a test sets them.
JobTask make_task(RecordingSink& sink, FakeRegistry& registry, std::vector<JobFile> list,
                  FileProcessor processor, nlohmann::json options = nlohmann::json::object()) {
  JobTask task;
  task.events = &sink;
  task.registry = &registry;
  task.files = std::move(list);
  task.job_id = "job-1";
  task.options = std::move(options);
  task.cancel = std::make_shared<std::atomic<bool>>(false);
  task.processor = std::move(processor);
  task.processors = 4;
  return task;
}

// From the table: an explicit concurrency is used as given, capped by the file count ({3,8,2}
// gives 2; {16,2,40} gives 16). With 0, the count follows the processors held between 2 and 8
// ({0,1,5} gives 2; {0,12,20} gives 8), and 0 processors counts as 4. Even with no files the
// result is 1.
TEST(WorkerCount, Table) {
  struct Case {
    std::uint32_t concurrency;
    unsigned processors;
    std::size_t files;
    std::size_t expected;
  };
  for (const Case& c :
       {Case{3, 8, 2, 2}, Case{0, 1, 5, 2}, Case{0, 1, 1, 1}, Case{0, 12, 20, 8}, Case{0, 0, 20, 4},
        Case{16, 2, 40, 16}, Case{0, 6, 3, 3}, Case{5, 4, 0, 1}}) {
    EXPECT_EQ(worker_count(c.concurrency, c.processors, c.files), c.expected)
        << c.concurrency << " " << c.processors << " " << c.files;
  }
}

// The workers' encoders together never ask for more threads than there are processors.
TEST(EncoderThreads, Table) {
  constexpr std::uint64_t budget = 1000;
  struct Case {
    unsigned processors;
    std::size_t workers;
    std::uint64_t working_memory;
    unsigned expected;
  };
  // Without memory, the processors are split evenly and floored (8 over 3 gives 2), with at least
  // 1. With memory, the file's share of the budget times the processors also counts: 340 of 1000
  // on 8 gives 2.72, so 3. The larger of the two is taken ({8,2,100} gives 4), and it is capped at
  // the processor count (5000 of 1000 gives 8).
  for (const Case& c : {Case{8, 8, 0, 1}, Case{8, 1, 0, 8}, Case{8, 3, 0, 2}, Case{12, 8, 0, 1},
                        Case{2, 16, 0, 1}, Case{0, 4, 0, 1}, Case{16, 2, 0, 8},
                        // A file holding a share of the budget gets that share of the processors.
                        Case{8, 8, 500, 4}, Case{8, 8, 340, 3}, Case{8, 8, 10, 1},
                        Case{8, 8, 5000, 8}, Case{8, 2, 100, 4}, Case{0, 4, 5000, 1}}) {
    EXPECT_EQ(encoder_threads(c.processors, c.workers, c.working_memory, budget), c.expected)
        << c.processors << " " << c.workers << " " << c.working_memory;
  }
  EXPECT_EQ(encoder_threads(8, 8, 500, 0), 1u);
}

// Large pictures: each one's decoded pixels and AVIF encoder state.
std::vector<JobFile> large_files(int n) {
  // 4000 x 3000 is the 12-megapixel size that the budgets in the tests below are measured against.
  std::vector<JobFile> out = files(n);
  for (auto& f : out) f.width = 4000, f.height = 3000;
  return out;
}

TEST(JobRunner, LargeFilesBeyondTheMemoryBudgetRunOneAtATime) {
  RecordingSink sink;
  FakeRegistry registry;
  std::atomic<int> inside{0};
  std::atomic<int> most_inside{0};
  // With AVIF and 4 workers allowed, the gate must still let only one large file into the
  // processor at a time. most_inside keeps the highest count seen.
  auto task = make_task(
      sink, registry, large_files(4),
      [&](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        const int now = ++inside;
        int seen = most_inside.load();
        // compare_exchange_weak reloads seen when it fails, so the loop only ever raises the
        // stored peak and stops once that peak is at least now.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        --inside;
        return done_result(f);
      },
      nlohmann::json{{"outputFormat", "avif"}, {"concurrency", 4}});
  task.memory_budget = 400ull << 20;  // one 12-megapixel AVIF encoding, not two
  const auto results = run_batch(task);
  ASSERT_EQ(results.size(), 4u);
  for (const auto& r : results) EXPECT_EQ(r.status, "done");
  EXPECT_EQ(most_inside.load(), 1);
}

// Two 12-megapixel WebP encodings do not fit the budget together, but once the first has
// released its decoded pixels it holds only the encoder's state, and the second enters beside it.
// Until then the second waits at the gate, however long the first keeps the pixels; without the
// release it enters only once the first is done.
TEST(JobRunner, TheNextLargeFileEntersOnceTheEncoderHasReleasedThePixels) {
  // Far longer than a waiting file takes to be let in: a gate that let the second in after a
  // while, and not for the room, would do it meanwhile.
  constexpr auto kKept = std::chrono::milliseconds(500);
  // Runs twice: in one pass the first file calls released() partway through, and in the other it
  // keeps its pixels to the end.
  for (const bool releases : {true, false}) {
    RecordingSink sink;
    FakeRegistry registry;
    const auto lane = std::make_shared<JobLane>();
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    bool second_waited = false;
    bool keeps_pixels = false;  // the first file
    bool first_inside = false;
    bool entered_while_kept = false;  // the second file, as it found the first
    bool entered_beside = false;
    // The file that enters second records what it found and returns at once. The first sets its
    // flags and then watches for the second to queue at the gate.
    auto task = make_task(
        sink, registry, large_files(2),
        [&](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
            const PixelsReleased& released, SvgRenderer&) {
          std::unique_lock lock(m);
          if (++entered == 2) {
            entered_while_kept = keeps_pixels;
            entered_beside = first_inside;
            cv.notify_all();
            return done_result(f);
          }
          keeps_pixels = first_inside = true;
          // Polls every millisecond for up to 10 s. m is dropped while files_waiting is asked, so
          // the second worker is never held up on m by this check.
          const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (entered < 2 && std::chrono::steady_clock::now() < give_up) {
            lock.unlock();
            second_waited = lane->files_waiting() == 1;
            lock.lock();
            if (second_waited) break;
            cv.wait_for(lock, std::chrono::milliseconds(1));
          }
          // Holds the pixels for kKept and returns early only if the second file got in meanwhile,
          // which then shows as entered_while_kept.
          cv.wait_for(lock, kKept, [&] { return entered == 2; });
          // keeps_pixels is cleared before released(), so a second file let in by the release
          // finds it false. m is dropped around the call so that file can take m and record that
          // the first is still inside.
          if (releases) {
            keeps_pixels = false;
            lock.unlock();
            released();
            lock.lock();
            cv.wait_for(lock, std::chrono::seconds(20), [&] { return entered == 2; });
          }
          keeps_pixels = first_inside = false;
          return done_result(f);
        },
        nlohmann::json{{"outputFormat", "webp"}, {"concurrency", 2}});
    // 200 MiB leaves room for both files only once one of them has given up its pixels.
    task.memory_budget = 200ull << 20;
    task.lane = lane;
    const auto results = run_batch(task);
    const char* branch = releases ? "released" : "kept";
    ASSERT_EQ(results.size(), 2u);
    ASSERT_TRUE(second_waited) << branch << ": the second file waits at the gate";
    EXPECT_FALSE(entered_while_kept) << branch;
    // entered_beside must equal releases: with the release, the second runs while the first is
    // still inside; without it, only afterwards.
    EXPECT_EQ(entered_beside, releases) << branch;
  }
}

TEST(JobRunner, FilesWithinTheMemoryBudgetRunTogether) {
  RecordingSink sink;
  FakeRegistry registry;
  std::mutex m;
  std::condition_variable cv;
  int inside = 0;
  bool met = false;
  // With a 4 GiB budget, both large AVIF files fit. Each worker waits up to 20 s under m for the
  // other, and met is set only if both were inside at the same time.
  auto task = make_task(
      sink, registry, large_files(2),
      [&](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        std::unique_lock lock(m);
        ++inside;
        cv.notify_all();
        if (cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside == 2; })) met = true;
        return done_result(f);
      },
      nlohmann::json{{"outputFormat", "avif"}, {"concurrency", 2}});
  task.memory_budget = 4ull << 30;
  run_batch(task);
  EXPECT_TRUE(met);
}

// A job that fills every processor leaves the window's threads their turn.
TEST(JobRunner, WorkersRunBelowThePriorityOfTheThreadThatStartedTheJob) {
  RecordingSink sink;
  FakeRegistry registry;
  std::mutex m;
  std::set<int> worker_nice;
  auto task = make_task(
      sink, registry, files(4),
      [&](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        std::lock_guard lock(m);
        // On Linux, getpriority with PRIO_PROCESS and 0 reads the calling thread's nice value, so
        // each worker reports its own. The last check relies on this.
        worker_nice.insert(getpriority(PRIO_PROCESS, 0));
        return done_result(f);
      },
      nlohmann::json{{"concurrency", 2}});
  const int own = getpriority(PRIO_PROCESS, 0);
  run_batch(task);
  // Workers run 10 nice steps below the starting thread, capped at 19. For example, own 0 gives 10
  // and own 15 gives 19.
  EXPECT_EQ(worker_nice, std::set<int>{std::min(own + 10, 19)});
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), own) << "the starting thread keeps its own";
}

TEST(JobRunner, EncoderThreadsTogetherNeverOutnumberTheProcessors) {
  RecordingSink sink;
  FakeRegistry registry;
  std::vector<JobFile> list = files(6);
  list[0].width = 4000, list[0].height = 3000;  // half the budget: asks for half the processors
  std::atomic<unsigned> threads_in_use{0};
  std::atomic<unsigned> most_in_use{0};
  std::atomic<unsigned> large_file_threads{0};
  // index counts from 1, so index 1 is list[0], the large file. It is kept 200 ms so the small
  // files run beside it, and the sum of the thread counts held at one moment is tracked as a peak.
  auto task = make_task(
      sink, registry, list,
      [&](const JobFile& f, const JobOptions&, std::size_t index, unsigned threads, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        const unsigned now = threads_in_use += threads;
        unsigned seen = most_in_use.load();
        while (now > seen && !most_in_use.compare_exchange_weak(seen, now)) {
        }
        if (index == 1) large_file_threads = threads;
        std::this_thread::sleep_for(std::chrono::milliseconds(index == 1 ? 200 : 30));
        threads_in_use -= threads;
        return done_result(f);
      },
      nlohmann::json{{"outputFormat", "avif"}, {"concurrency", 4}});
  task.memory_budget = 600ull << 20;
  const auto results = run_batch(task);
  ASSERT_EQ(results.size(), 6u);
  // make_task gives 4 processors. The peak across workers may not exceed that, and the large
  // file's half share of the 600 MiB budget gets 2.
  EXPECT_LE(most_in_use.load(), 4u);
  EXPECT_EQ(large_file_threads.load(), 2u);
}

TEST(JobRunner, CancelReleasesTheFilesWaitingForMemory) {
  RecordingSink sink;
  FakeRegistry registry;
  CancelFlag cancel;
  // Three large AVIF files with a budget for one: the first enters and the other two queue at the
  // memory gate. The first raises the flag, and the two waiting files must come back cancelled
  // without starting, so only one job:file-start is emitted.
  auto task = make_task(
      sink, registry, large_files(3),
      [&](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the others queue up
        cancel->store(true);
        return done_result(f);
      },
      nlohmann::json{{"outputFormat", "avif"}, {"concurrency", 3}});
  task.memory_budget = 400ull << 20;
  // Copied out before the task is moved into job_thread. The processor reads cancel by reference,
  // so it raises the task's own flag.
  cancel = task.cancel;
  job_thread(std::move(task));
  ASSERT_EQ(sink.events.back().first, "job:cancelled");
  const auto& results = sink.events.back().second["results"];
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(sink.count("job:file-start"), 1u);
  int cancelled = 0;
  for (const auto& r : results) cancelled += r["status"] == "cancelled";
  EXPECT_EQ(cancelled, 2);
}

// What a small file frees stays with the allocator for the next file, which then finds its
// buffers without a page fault; a large file's goes back to the system, so the next one faults
// its buffers in again. Sanitizers replace the allocator that is told to hand memory back.
TEST(JobRunner, OnlyLargeFilesHandTheirFreedMemoryBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator keeps freed memory apart from glibc's";
#endif
  constexpr int kFiles = 40;
  constexpr std::size_t kBuffer = 640 * 480 * 4;  // a small photo's decoded pixels
  // kBuffer is 1,228,800 bytes, or 300 pages of 4096. The checks therefore ask for more than 150
  // minor faults per file when memory goes back to the system, and fewer than 37 when it stays.
  constexpr long kPages = kBuffer / 4096;
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool hands_back;
  };
  // The processor allocates the same buffers in both cases; only the files' stated size differs.
  // So any change in faults comes from what the runner does with the freed memory for large files.
  for (const Case& c : {Case{640, 480, false}, Case{6000, 4000, true}}) {
    std::vector<JobFile> list = files(kFiles);
    for (JobFile& file : list) {
      file.width = c.width;
      file.height = c.height;
    }
    RecordingSink sink;
    FakeRegistry registry;
    // Decodes the pixels, sets up the encoder beside them, releases the pixels and encodes.
    auto task = make_task(sink, registry, std::move(list),
                          [&](const JobFile& f, const JobOptions&, std::size_t, unsigned,
                              ReservedPaths&, const PixelsReleased& released, SvgRenderer&) {
                            auto pixels = std::make_unique<std::vector<std::uint8_t>>(
                                kBuffer, std::uint8_t{1});
                            const std::vector<std::uint8_t> encoder(64 * 1024, std::uint8_t{1});
                            pixels.reset();
                            released();
                            return done_result(f);
                          },
                          {{"concurrency", 1}, {"outputFormat", "jpeg"}});
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    job_thread(std::move(task));
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // getrusage counts the minor faults of the whole process. Averaging over 40 files spreads out
    // one-off faults, such as those of starting the worker thread.
    const long faults_per_file = (after.ru_minflt - before.ru_minflt) / kFiles;
    if (c.hands_back) {
      EXPECT_GT(faults_per_file, kPages / 2) << c.width << "x" << c.height;
    } else {
      EXPECT_LT(faults_per_file, kPages / 8) << c.width << "x" << c.height;
    }
  }
}

TEST(JobRunner, FinishesWithEveryResultAndOrderedEvents) {
  RecordingSink sink;
  FakeRegistry registry;
  // current is set to this job and owner to its flag, so the last check shows that job_thread
  // clears an entry it still owns.
  registry.current = "job-1";
  auto task =
      make_task(sink, registry, files(6),
                [](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
                   const PixelsReleased&, SvgRenderer&) { return done_result(f); });
  registry.owner = task.cancel;
  job_thread(std::move(task));
  ASSERT_EQ(sink.events.back().first, "job:finished");
  const auto& payload = sink.events.back().second;
  EXPECT_EQ(payload["jobId"], "job-1");
  EXPECT_EQ(payload["results"].size(), 6u);
  // durationMs must be an unsigned JSON integer, not a float or a signed value.
  EXPECT_TRUE(payload["durationMs"].is_number_unsigned());
  EXPECT_EQ(sink.count("job:file-start"), 6u);
  EXPECT_EQ(sink.count("job:file-done"), 6u);
  // Each file's start precedes its done.
  std::set<std::string> started;
  for (auto& [name, p] : sink.events) {
    if (name == "job:file-start") started.insert(p["id"]);
    if (name == "job:file-done") {
      EXPECT_TRUE(started.contains(p["result"]["id"]));
    }
  }
  EXPECT_EQ(registry.current, "");
  // Payload keys come out in byte order.
  EXPECT_EQ(payload.dump().substr(0, 13), "{\"durationMs\"");
}

TEST(JobRunner, CancelBeforeStartReportsEveryFileCancelled) {
  RecordingSink sink;
  FakeRegistry registry;
  auto task = make_task(sink, registry, files(3),
                        [](const JobFile& f, const JobOptions&, std::size_t, unsigned,
                           ReservedPaths&, const PixelsReleased&, SvgRenderer&) {
                          ADD_FAILURE() << "no file may start";
                          return done_result(f);
                        });
  // With the flag raised before job_thread, no processor runs and the only event is job:cancelled.
  // Each result is rebuilt from its JobFile: id, size and source dimensions come from files(),
  // quality is 0, and the message is the fixed cancellation text.
  task.cancel->store(true);
  job_thread(std::move(task));
  EXPECT_EQ(sink.names(), std::vector<std::string>{"job:cancelled"});
  const auto& results = sink.events.back().second["results"];
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(results[i]["id"], "f" + std::to_string(i));
    EXPECT_EQ(results[i]["status"], "cancelled");
    EXPECT_EQ(results[i]["message"], "已取消");
    EXPECT_EQ(results[i]["ok"], false);
    EXPECT_EQ(results[i]["inputSize"], 100 + i);
    EXPECT_EQ(results[i]["sourceWidth"], 10 + i);
    EXPECT_EQ(results[i]["sourceHeight"], 20 + i);
    EXPECT_EQ(results[i]["quality"], 0);
  }
}

TEST(JobRunner, CancelWhileFilesInHandFinishesThemAndRewritesStatus) {
  RecordingSink sink;
  FakeRegistry registry;
  std::mutex m;
  std::condition_variable cv;
  int in_hand = 0;
  CancelFlag cancel;
  // Each of the two workers waits under m until both files are in hand and then raises the flag,
  // so exactly the first two files start. f0 returns done and stays done. f1 returns size-missed
  // and is rewritten to cancelled with ok false, keeping its outputPath and message.
  auto task = make_task(
      sink, registry, files(5),
      [&](const JobFile& f, const JobOptions&, std::size_t index, unsigned, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        {
          std::unique_lock lock(m);
          ++in_hand;
          cv.notify_all();
          cv.wait(lock, [&] { return in_hand >= 2; });
        }
        cancel->store(true);
        return done_result(f, index == 1 ? "done" : "size-missed");
      },
      nlohmann::json{{"concurrency", 2}});
  // Taken from the task before it is moved; the processor sees it by reference.
  cancel = task.cancel;
  job_thread(std::move(task));
  ASSERT_EQ(sink.events.back().first, "job:cancelled");
  const auto& results = sink.events.back().second["results"];
  ASSERT_EQ(results.size(), 5u);
  std::map<std::string, nlohmann::json> by_id;
  for (const auto& r : results) by_id[r["id"]] = r;
  EXPECT_EQ(by_id["f0"]["status"], "done");
  EXPECT_EQ(by_id["f1"]["status"], "cancelled");
  EXPECT_EQ(by_id["f1"]["ok"], false);
  EXPECT_EQ(by_id["f1"]["outputPath"], "/in/1.png.out");  // the written file stays reported
  EXPECT_EQ(by_id["f1"]["message"], "m");
  for (const char* id : {"f2", "f3", "f4"}) EXPECT_EQ(by_id[id]["message"], "已取消");
  // Unstarted files follow in input order.
  EXPECT_EQ(results[2]["id"], "f2");
  EXPECT_EQ(results[4]["id"], "f4");
  EXPECT_EQ(sink.count("job:file-start"), 2u);
}

TEST(JobRunner, DuplicateIdsAreBothProcessedAndNotReappended) {
  RecordingSink sink;
  FakeRegistry registry;
  auto list = files(2);
  // Both files share the id f0. Each is processed, and the results still hold exactly two entries,
  // so neither is appended again as an unstarted file.
  list[1].id = list[0].id;
  auto task =
      make_task(sink, registry, list,
                [](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
                   const PixelsReleased&, SvgRenderer&) { return done_result(f); });
  job_thread(std::move(task));
  EXPECT_EQ(sink.count("job:file-done"), 2u);
  EXPECT_EQ(sink.events.back().second["results"].size(), 2u);
}

// Whatever one file throws ends that file only: the others are processed, the job finishes with
// every result, and the failure's text goes to stderr with the file's path.
TEST(JobRunner, AFileThatThrowsEndsThatFileOnly) {
  struct Case {
    std::function<void()> fail;
    std::string message;
    std::string logged;
  };
  // bad_alloc gives a fixed message about the size limit, a std::exception gives a prefixed
  // message ending in its what(), and anything else gives a bare failure message. stderr gets
  // bad_alloc, the what() text or unknown failure, beside the file's path.
  const Case cases[] = {
      {[] { throw std::bad_alloc(); }, "图片尺寸过大，超过处理上限", "bad_alloc"},
      {[] { throw std::runtime_error("resampler gave up"); }, "处理失败：resampler gave up",
       "resampler gave up"},
      {[] { throw 42; }, "处理失败", "unknown failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RecordingSink sink;
    FakeRegistry registry;
    registry.current = "job-1";
    registry.owner = std::make_shared<std::atomic<bool>>(false);  // a newer job with the same id
    auto task = make_task(
        sink, registry, files(3),
        [&](const JobFile& f, const JobOptions&, std::size_t index, unsigned, ReservedPaths&,
            const PixelsReleased&, SvgRenderer&) {
          // index counts from 1, so index 2 is f1, the second result.
          if (index == 2) c.fail();
          return done_result(f);
        },
        nlohmann::json{{"concurrency", 1}, {"quality", 61}});
    testing::internal::CaptureStderr();
    job_thread(std::move(task));
    const std::string logged = testing::internal::GetCapturedStderr();
    ASSERT_EQ(sink.events.back().first, "job:finished");
    EXPECT_EQ(sink.count("job:file-done"), 3u);
    const auto& results = sink.events.back().second["results"];
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0]["status"], "done");
    EXPECT_EQ(results[2]["status"], "done");
    const auto& failed = results[1];
    EXPECT_EQ(failed["id"], "f1");
    EXPECT_EQ(failed["path"], "/in/1.png");
    EXPECT_EQ(failed["status"], "error");
    EXPECT_EQ(failed["ok"], false);
    EXPECT_EQ(failed["message"], c.message);
    // The error result still carries the job's quality of 61 and the file's source width 11, so it
    // is built from both the file and the options.
    EXPECT_EQ(failed["quality"], 61);
    EXPECT_EQ(failed["sourceWidth"], 11);
    EXPECT_EQ(failed["outputPath"], "");
    EXPECT_NE(logged.find("/in/1.png"), std::string::npos) << logged;
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // The registry's owner is another flag, so this job's end leaves the newer job's entry in
    // place.
    EXPECT_EQ(registry.current, "job-1");
  }
}

// A failure while one file's output is named leaves the reserved names usable, and as they
// were, for the files after it.
TEST(JobRunner, AFailureWhileNamingOneFileLeavesTheReservedNamesToTheOthers) {
  RecordingSink sink;
  FakeRegistry registry;
  bool third_saw_first = false;
  // Starts true so that the check fails if the third file never looks at the keys.
  bool third_saw_second = true;
  auto task = make_task(
      sink, registry, files(3),
      [&](const JobFile& f, const JobOptions&, std::size_t index, unsigned, ReservedPaths& reserved,
          const PixelsReleased&, SvgRenderer&) {
        // with_lock hands over the reserved key set under its lock. The second file throws inside
        // it after the first has inserted /out/1. The third must still get the lock, find /out/1,
        // and find nothing left by the failed file.
        reserved.with_lock([&](ReservedPaths::Keys& keys) {
          if (index == 2) throw std::bad_alloc();
          if (index == 3) {
            third_saw_first = keys.contains("/out/1");
            third_saw_second = keys.contains("/out/2");
          }
          keys.insert("/out/" + std::to_string(index));
        });
        return done_result(f);
      },
      nlohmann::json{{"concurrency", 1}});
  testing::internal::CaptureStderr();
  const std::vector<FileResult> results = run_batch(task);
  // Captured only to keep the expected failure log out of the test output.
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[1].status, "error");
  EXPECT_EQ(results[2].status, "done");
  EXPECT_TRUE(third_saw_first);
  EXPECT_FALSE(third_saw_second);
}

TEST(JobRunner, ResultsComeInFinishingOrder) {
  // The first file is held until the third has started, which its worker can only do after
  // putting the second file's result in the list.
  RecordingSink sink;
  FakeRegistry registry;
  std::mutex m;
  std::condition_variable cv;
  bool third_started = false;
  auto task = make_task(
      sink, registry, files(3),
      [&](const JobFile& f, const JobOptions&, std::size_t index, unsigned, ReservedPaths&,
          const PixelsReleased&, SvgRenderer&) {
        std::unique_lock lock(m);
        if (index == 1) {
          cv.wait(lock, [&] { return third_started; });
        } else if (index == 3) {
          third_started = true;
          cv.notify_all();
        }
        return done_result(f);
      },
      nlohmann::json{{"concurrency", 2}});
  job_thread(std::move(task));
  const auto& results = sink.events.back().second["results"];
  ASSERT_EQ(results.size(), 3u);
  // Only the first place is fixed: f1 finishes before f0, which waits for the third file to start.
  // f0 and f2 may end in either order after that.
  EXPECT_EQ(results[0]["id"], "f1");
  EXPECT_NE(results[2]["id"], "f1");
}

// Cancelling a job stops the file in hand even while it is being drawn, the longest step a
// file can take: the job ends within moments, not when the renderer's limit is reached.
TEST(JobRunner, CancelStopsAFileBeingDrawn) {
  test::TempDir dir;
  const std::string svg = dir.file("busy.svg");
  // feTurbulence with an enormous numOctaves makes the drawing run long. The processor is empty,
  // so the file goes through the runner's own processing.
  test::write_file(
      svg, R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="200">)svg"
           R"svg(<filter id="f"><feTurbulence baseFrequency="0.01" numOctaves="100000"/>)svg"
           R"svg(</filter><rect width="100%" height="100%" filter="url(#f)"/></svg>)svg");
  RecordingSink sink;
  FakeRegistry registry;
  JobTask task =
      make_task(sink, registry, {{"busy", svg, dir.path().string(), 0, 200, 200}}, {},
                nlohmann::json{{"output", {{"mode", "custom"}, {"dir", dir.file("out")}}}});
  const CancelFlag cancel = task.cancel;
  // Raises the flag 300 ms in, while the picture is being drawn; took must stay under 2 s.
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    *cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  const std::vector<FileResult> results = run_batch(task);
  const auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].status, "cancelled");
  EXPECT_EQ(results[0].message, "已取消");
  EXPECT_LT(took, std::chrono::seconds(2));
}

// Starting a job while the older one still finishes its file: the newer job's workers wait for
// the older one's, so it names its outputs with the older job's on disk. Each file here is named
// and then written, as the pipeline does; the older job's file is held between the two until
// the newer job waits (or has written, when it does not wait).
TEST(JobRunner, TwoJobsBackToBackIntoOneFolderOverwriteNoOutput) {
  test::TempDir dir;
  for (const char* name : {"a.jpg", "b.jpg"}) test::write_file(dir.file(name), "input");
  const std::string out = dir.file("out");
  std::filesystem::create_directories(out);
  const nlohmann::json options{
      {"concurrency", 1}, {"output", {{"mode", "custom"}, {"dir", out}, {"conflict", "rename"}}}};
  const auto lane = std::make_shared<JobLane>();
  std::atomic<bool> older_named{false};
  std::atomic<bool> newer_wrote{false};
  // Makes a processor tagged older or newer. The tag is written as the file's content and reported
  // as its message, so the last check can tell whose bytes each output holds.
  const auto processor = [&](std::string tag) {
    return [&, tag](const JobFile& f, const JobOptions& o, std::size_t index, unsigned,
                    ReservedPaths& reserved, const PixelsReleased&, SvgRenderer&) {
      const auto path =
          build_output_path(f.path, f.rootDir, "jpg", o.output, reserved, index, 0, 0);
      if (tag == "older") {
        older_named = true;
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The older job's first file, once named, waits until the newer job queues on the lane, or
        // until the newer job has written if it never queues. The wait is capped at 10 s.
        while (lane->waiting() == 0 && !newer_wrote && std::chrono::steady_clock::now() < give_up) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
      test::write_file(*path, tag);
      if (tag == "newer") newer_wrote = true;
      FileResult r = done_result(f);
      r.outputPath = *path;
      r.message = tag;
      return r;
    };
  };
  const auto job = [&](RecordingSink& sink, FakeRegistry& registry, std::vector<std::string> names,
                       std::string tag) {
    std::vector<JobFile> list;
    for (const auto& name : names) list.push_back({name, dir.file(name), dir.path().string()});
    JobTask task = make_task(sink, registry, std::move(list), processor(std::move(tag)), options);
    task.lane = lane;
    return task;
  };
  RecordingSink older_sink, newer_sink;
  FakeRegistry older_registry, newer_registry;
  JobTask older = job(older_sink, older_registry, {"a.jpg", "b.jpg"}, "older");
  JobTask newer = job(newer_sink, newer_registry, {"a.jpg", "b.jpg"}, "newer");
  const CancelFlag older_cancel = older.cancel;
  std::thread older_thread([&] { job_thread(std::move(older)); });
  while (!older_named) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The older job is cancelled as soon as it has named its first file, and the lane is woken. That
  // file still finishes, so the newer job, started next, must wait for it before naming.
  older_cancel->store(true);
  lane->wake();
  std::thread newer_thread([&] { job_thread(std::move(newer)); });
  older_thread.join();
  newer_thread.join();

  std::set<std::string> paths;
  for (RecordingSink* sink : {&older_sink, &newer_sink}) {
    for (const auto& r : sink->events.back().second["results"]) {
      if (r["status"] != "done") continue;
      const std::string path = r["outputPath"];
      EXPECT_TRUE(paths.insert(path).second) << path << " is the output of two files";
      const std::vector<std::uint8_t> held = test::read_file(path);
      EXPECT_EQ(std::string(held.begin(), held.end()), r["message"]) << path << " was overwritten";
    }
  }
  // The three done results must have distinct paths, and each file must still hold the tag of the
  // job that wrote it.
  EXPECT_EQ(paths.size(), 3u);  // the older job's first file and both of the newer job's
}

// Mean difference per colour sample; the largest one when the sizes differ.
double mean_difference(const RgbaBuffer& a, const RgbaBuffer& b) {
  if (a.width != b.width || a.height != b.height) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    if (i % 4 != 3) sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  }
  // Divides by the number of colour samples. For example, a 2x2 buffer holds 16 bytes and 12
  // colour samples.
  return sum / (a.pixels.size() / 4 * 3);
}

// No output of a job takes the place of another of its sources, whatever the conflict policy, the
// order the files are taken in and the way the result is made, so each result is made from its
// own picture. Beside the sources as {name}.jpg, Garden.png's output would be named Garden.jpg;
// into the folder of one Garden.jpg, the other one's output would have that one's name.
TEST(JobRunner, NoOutputTakesThePlaceOfAnotherSource) {
  struct Source {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  const std::vector<Source> garden_folder = {
      {"Garden.jpg", test::make_jpeg(test::gradient(96, 64, 40), {.quality = 90})},
      {"Garden.png", test::make_png(test::quadrants(80, 60), {.color = test::PngColor::Rgb})},
      {"Storm.jpg", test::make_jpeg(test::gradient(48, 72, 200), {.quality = 90})},
  };
  // Low quality, so that re-encoding at 100 comes out larger and the source stands in.
  const std::vector<Source> two_gardens = {
      {"Garden.jpg", test::make_jpeg(test::gradient(96, 64, 40), {.quality = 30})},
      {"sub/Garden.jpg", test::make_jpeg(test::gradient(64, 96, 220), {.quality = 30})},
  };
  // Outputs go beside each source, with template {name} and no suffix, so each output name is the
  // source's stem plus .jpg.
  const nlohmann::json beside{
      {"outputFormat", "jpeg"},
      {"onlyIfSmaller", false},
      {"output", {{"mode", "same"}, {"template", "{name}"}, {"suffix", ""}}}};
  // into_top_folder flattens sub-folders into one folder, so both Garden.jpg sources map to one
  // name. kept_source keeps the source as the result (status original). target_size asks for 1 KB,
  // which may be reached or missed.
  nlohmann::json into_top_folder = beside;
  into_top_folder["output"]["mode"] = "custom";
  into_top_folder["output"]["keepStructure"] = false;
  nlohmann::json kept_source = into_top_folder;
  kept_source["quality"] = 100;
  kept_source["onlyIfSmaller"] = true;
  nlohmann::json target_size = into_top_folder;
  target_size["qualityMode"] = "target";
  target_size["targetKB"] = 1;
  struct Case {
    const char* label;
    const std::vector<Source>& sources;
    nlohmann::json options;
    std::set<std::string> statuses;
  };
  const Case cases[] = {
      {"Garden folder beside the sources", garden_folder, beside, {"done"}},
      {"into the top folder", two_gardens, into_top_folder, {"done"}},
      {"into the top folder, the source standing in", two_gardens, kept_source, {"original"}},
      {"into the top folder, to a target size", two_gardens, target_size, {"done", "size-missed"}},
  };
  struct Order {
    const char* label;
    bool reversed;
    bool all_at_once;
  };
  const Order orders[] = {{"one by one in list order", false, false},
                          {"one by one the other way round", true, false},
                          {"all at once", false, true}};
  // Each run gets a fresh temporary folder and keeps every decoded source by path, to compare it
  // with its output.
  const auto run = [](const Case& c, const char* policy, const Order& order) {
    test::TempDir dir;
    std::vector<JobFile> list;
    std::map<std::string, RgbaBuffer> pictures;
    for (const Source& source : c.sources) {
      const std::string path = dir.file(source.name);
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      test::write_file(path, source.bytes);
      auto decoded = decode_image(path);
      ASSERT_TRUE(decoded.ok()) << decoded.error();
      pictures.emplace(path, std::move(decoded->image));
      list.push_back({source.name, path, dir.path().string(), source.bytes.size()});
    }
    if (order.reversed) std::reverse(list.begin(), list.end());
    nlohmann::json options = c.options;
    // A concurrency equal to the file count takes all files at once; 1 takes them one at a time.
    options["concurrency"] = order.all_at_once ? list.size() : 1;
    options["output"]["conflict"] = policy;
    // The temporary root is the output folder, so custom mode writes into the same folder as the
    // top-level sources.
    options["output"]["dir"] = dir.path().string();
    RecordingSink sink;
    FakeRegistry registry;
    const std::vector<FileResult> results = run_batch(make_task(sink, registry, list, {}, options));

    // Every source must be unchanged byte for byte after the job.
    for (const Source& source : c.sources) {
      const std::vector<std::uint8_t> now = test::read_file(dir.file(source.name));
      EXPECT_TRUE(now == source.bytes) << source.name << " was replaced: " << now.size()
                                       << " bytes, " << source.bytes.size() << " before the job";
    }
    ASSERT_EQ(results.size(), list.size());
    std::set<std::string> outputs;
    for (const FileResult& r : results) {
      SCOPED_TRACE(r.path);
      const auto input = std::find_if(list.begin(), list.end(),
                                      [&](const JobFile& f) { return f.path == r.path; });
      ASSERT_NE(input, list.end());
      EXPECT_EQ(r.inputSize, input->size);
      ASSERT_TRUE(c.statuses.contains(r.status)) << r.status << ": " << r.message;
      // Each output must differ from every other output and from every source, checked both
      // through path_key and through filesystem equivalence.
      EXPECT_TRUE(outputs.insert(path_key(r.outputPath)).second) << r.outputPath;
      for (const JobFile& other : list) {
        std::error_code same_file;
        EXPECT_FALSE(path_key(r.outputPath) == path_key(other.path) ||
                     std::filesystem::equivalent(r.outputPath, other.path, same_file))
            << r.outputPath << " is a source";
      }
      EXPECT_EQ(r.outputSize, test::read_file(r.outputPath).size());
      const auto written = decode_image(r.outputPath);
      ASSERT_TRUE(written.ok()) << written.error();
      // A mean difference under 8 shows the output holds its own picture. All sources have
      // different dimensions, so a swapped picture would score 255.
      EXPECT_LT(mean_difference(written->image, pictures.at(r.path)), 8)
          << r.outputPath << " does not hold the picture of " << r.path;
    }
  };
  // 4 cases by 3 policies by 3 orders gives 36 runs, each in its own folder.
  for (const Case& c : cases) {
    for (const char* policy : {"overwrite", "rename", "skip"}) {
      for (const Order& order : orders) {
        SCOPED_TRACE(testing::Message() << c.label << ", " << policy << ", " << order.label);
        run(c, policy, order);
      }
    }
  }
}

// A job that must wait for the older job's files in hand says so before anything else, and says
// when the wait is over, before its first file or its end.
TEST(JobRunner, AJobWaitingForTheOlderOneSaysSo) {
  enum class Older { None, Ends, StaysWhileTheJobIsCancelled };
  struct Case {
    Older older;
    std::vector<std::string> events;
  };
  // With no older turn held there are no waiting events. Otherwise job:waiting true comes first,
  // then false, and then either the first file or job:cancelled.
  const std::vector<Case> cases = {
      {Older::None, {"job:file-start", "job:file-done", "job:finished"}},
      {Older::Ends,
       {"job:waiting", "job:waiting", "job:file-start", "job:file-done", "job:finished"}},
      {Older::StaysWhileTheJobIsCancelled, {"job:waiting", "job:waiting", "job:cancelled"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.older));
    const auto lane = std::make_shared<JobLane>();
    std::optional<JobLane::Turn> older;
    // take(nullptr) holds the lane as the older job, with no cancel flag of its own.
    if (c.older != Older::None) older.emplace(lane->take(nullptr));
    RecordingSink sink;
    FakeRegistry registry;
    JobTask task =
        make_task(sink, registry, files(1),
                  [](const JobFile& f, const JobOptions&, std::size_t, unsigned, ReservedPaths&,
                     const PixelsReleased&, SvgRenderer&) { return done_result(f); });
    task.lane = lane;
    const CancelFlag cancel = task.cancel;
    std::thread job([&] { job_thread(std::move(task)); });
    if (c.older != Older::None) {
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      // Waits up to 10 s for the job to queue on the lane before checking what it has said so far.
      while (lane->waiting() == 0 && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      {
        // The lock is held because the job thread may still be emitting.
        std::lock_guard guard(sink.lock);
        EXPECT_EQ(sink.names(), std::vector<std::string>{"job:waiting"}) << "while it waits";
      }
      if (c.older == Older::Ends) {
        older.reset();  // the older job's last worker ends
      } else {
        cancel->store(true);
        lane->wake();
      }
    }
    job.join();
    EXPECT_EQ(sink.names(), c.events);
    bool waiting = true;
    for (const auto& [name, payload] : sink.events) {
      EXPECT_EQ(payload["jobId"], "job-1") << name;
      if (name != "job:waiting") continue;
      // Each waiting payload holds only jobId and waiting: true the first time and false the
      // second.
      EXPECT_EQ(payload, (nlohmann::json{{"jobId", "job-1"}, {"waiting", waiting}}));
      waiting = false;
    }
  }
}

}  // namespace
}  // namespace kel
