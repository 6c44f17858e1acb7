// A whole job over a folder of damaged, cut-short, lying and empty files beside good ones: each
// bad file ends in its message, the good ones are written, and the folders hold no partial or
// temporary file afterwards, nor has any file been lost or changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <string_view>

#include "codec/decode.hpp"
#include "codec/messages.hpp"
#include "engine/file_pipeline.hpp"
#include "engine/inspection.hpp"
#include "engine/job_options.hpp"
#include "engine/job_runner.hpp"
#include "support/corrupt_corpus.hpp"
#include "support/image_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Snapshot = std::map<std::string, Bytes>;  // file name -> contents

// Throws away every event, so these tests read the results only from the value that run_batch
// returns.
struct QuietSink : EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};
// Leaves clear_if_owned empty, so a finished job touches no registry of running jobs.
struct NoRegistry : RunningJobRegistry {
  void clear_if_owned(const CancelFlag&) override {}
};

// Maps each top-level entry's file name to its bytes. Comparing two snapshots with == catches a
// file that was lost, added or changed.
Snapshot snapshot(const fs::path& folder) {
  Snapshot files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = test::read_file(entry.path().string());
  }
  return files;
}

// The constructor fills `in` before each test with three valid images and every corrupt corpus
// file; `out` starts empty.
class CorruptBatch : public ::testing::Test {
 protected:
  CorruptBatch() {
    fs::create_directories(in);
    fs::create_directories(out);
    // The JPEG and WebP inputs share one 40x30 image, while the PNG comes from its own pattern.
    // All three are expected to decode and be written.
    const RgbaBuffer image = test::quadrants(40, 30);
    good = {{"good.png", test::make_png(test::test_pattern(40, 30, true))},
            {"good.jpg", test::make_jpeg(image)},
            {"good.webp", test::make_webp(image, {false, 90, {}})}};
    for (const auto& [name, bytes] : good) test::write_file((in / name).string(), bytes);
    // Each corpus file is written under its own name, so the count check in expect_results relies
    // on these names differing from each other and from the good ones.
    for (const test::CorruptFile& c : test::corrupt_corpus()) {
      test::write_file((in / c.name).string(), c.bytes);
    }
  }

  // The whole job within the time of its files one after the other.
  static std::chrono::seconds corpus_time() {
    // Sums the per-file limits, so the whole job gets as long as its files one after another. For
    // example, limits of 2 s, 5 s and 3 s give a 10 s budget.
    std::chrono::seconds total{0};
    for (const test::CorruptFile& c : test::corrupt_corpus()) total += c.time_limit;
    return total;
  }

  // Lists every entry of `in` as a job file whose id is its file name, which is what
  // expect_results looks up in the corpus. The three numeric fields are left at zero.
  std::vector<FileResult> run(const JobOptions& options) {
    std::vector<JobFile> files;
    for (const auto& entry : fs::directory_iterator(in)) {
      const std::string path = entry.path().string();
      files.push_back({entry.path().filename().string(), path, in.string(), 0, 0, 0});
    }
    QuietSink sink;
    NoRegistry registry;
    JobTask task;
    task.events = &sink;
    task.registry = &registry;
    task.files = std::move(files);
    task.job_id = "job-corrupt";
    task.options = job_options_to_json(options);
    // The cancel flag is never set here, so every file runs to its own end.
    task.cancel = std::make_shared<std::atomic<bool>>(false);
    task.processors = 4;
    std::vector<FileResult> results;
    // finish_within fails the test if run_batch takes longer than corpus_time, so a file that
    // hangs the job cannot go unnoticed.
    test::finish_within(corpus_time(), "the job over the corrupt files",
                        [&] { results = run_batch(task); });
    return results;
  }

  // Writes every output flat into `folder`, and `conflict` decides what happens to a name that is
  // already taken. With onlyIfSmaller off, each decodable input is expected to produce an output
  // whatever its size.
  JobOptions options_into(const fs::path& folder, const std::string& conflict) {
    JobOptions options = default_job_options();
    options.output.mode = "custom";
    options.output.dir = folder.string();
    options.output.keepStructure = false;
    options.output.conflict = conflict;
    options.onlyIfSmaller = false;
    return options;
  }

  // A corpus entry with a message must fail with exactly that message and leave no output path.
  // Every other result must be done, including corpus entries without a message, and its file must
  // decode and have the size it reports.
  void expect_results(const std::vector<FileResult>& results) {
    std::map<std::string, const test::CorruptFile*> corrupt;
    for (const test::CorruptFile& c : test::corrupt_corpus()) corrupt[c.name] = &c;
    // The assertion stops here if the count differs, so the checks below never run on a partial
    // set of results.
    ASSERT_EQ(results.size(), corrupt.size() + good.size());
    for (const FileResult& r : results) {
      const auto found = corrupt.find(r.id);
      if (found != corrupt.end() && found->second->message) {
        EXPECT_EQ(r.status, "error") << r.id;
        EXPECT_EQ(r.message, *found->second->message) << r.id;
        EXPECT_TRUE(r.outputPath.empty()) << r.id;
      } else {
        EXPECT_EQ(r.status, "done") << r.id << ": " << r.message;
        const auto decoded = decode_image(r.outputPath);
        EXPECT_TRUE(decoded.ok()) << r.id << ": the written output does not decode";
        EXPECT_EQ(fs::file_size(r.outputPath), r.outputSize) << r.id;
      }
    }
  }

  // Treats a name that starts with a dot or ends in .tmp as what an unfinished write left behind.
  // Only the top level of the folder is checked.
  static void expect_no_temporary_files(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".") || name.ends_with(".tmp")) << name;
    }
  }

  // `dir` is declared before `in` and `out` because their initializers call dir.path(); the
  // constructor body then relies on both paths.
  test::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path out = dir.path() / "out";
  // Holds the three valid inputs; its size is the number of results expected beyond the corpus.
  std::vector<std::pair<std::string, Bytes>> good;
};

// `out` must end up holding exactly the files named by successful results: nothing from a failed
// file, and no successful output missing.
TEST_F(CorruptBatch, BadFilesFailWithTheirMessagesAndOnlyWholeOutputsAreWritten) {
  const Snapshot inputs = snapshot(in);
  const auto results = run(options_into(out, "rename"));
  expect_results(results);

  EXPECT_EQ(snapshot(in), inputs) << "an input was changed or lost";
  expect_no_temporary_files(out);
  std::set<std::string> written;
  for (const FileResult& r : results) {
    // The output names are collected for every result with ok set, and compared as a set against
    // what is on disk.
    if (r.ok) written.insert(fs::path(r.outputPath).filename().string());
  }
  std::set<std::string> present;
  for (const auto& [name, bytes] : snapshot(out)) present.insert(name);
  EXPECT_EQ(present, written);
}

// Files already in the output folder under the names the bad inputs would take are neither
// replaced nor cut short, even when the job may overwrite.
TEST_F(CorruptBatch, ExistingOutputsOfBadInputsSurviveOverwrite) {
  // Seeds `out` with the stem plus "_min" and each of two extensions for every failing corpus
  // file. For example, a corpus file "cut.png" gives "cut_min.jpg" and "cut_min.png", each holding
  // short text rather than an image.
  for (const test::CorruptFile& c : test::corrupt_corpus()) {
    if (!c.message) continue;  // it decodes and may take its name
    for (const char* extension : {".jpg", ".png"}) {
      const std::string name = fs::path(c.name).stem().string() + "_min" + extension;
      test::write_file((out / name).string(), "kept: " + name);
    }
  }
  const Snapshot before = snapshot(out);
  // "overwrite" is the conflict setting under which a failed file could most easily clobber an
  // existing name.
  expect_results(run(options_into(out, "overwrite")));

  const Snapshot after = snapshot(out);
  // Only the seeded files are compared. New outputs of the decodable inputs may be added alongside
  // them.
  for (const auto& [name, bytes] : before) {
    ASSERT_TRUE(after.contains(name)) << name << " was lost";
    EXPECT_EQ(after.at(name), bytes) << name << " was changed";
  }
  expect_no_temporary_files(out);
}

// Outputs written beside the inputs: the bad inputs stay exactly as they were.
TEST_F(CorruptBatch, OutputsBesideTheInputsLeaveBadInputsAlone) {
  const Snapshot inputs = snapshot(in);
  JobOptions options = default_job_options();
  // In "same" mode the outputs go into `in` itself, so the bad inputs share a folder with whatever
  // the job writes.
  options.output.mode = "same";
  options.onlyIfSmaller = false;
  expect_results(run(options));

  const Snapshot after = snapshot(in);
  for (const auto& [name, bytes] : inputs) {
    ASSERT_TRUE(after.contains(name)) << name << " was lost";
    EXPECT_EQ(after.at(name), bytes) << name << " was changed";
  }
  // Each decodable input adds exactly one file: the good ones plus the corpus entries without a
  // message. For example, 3 good inputs and 2 such entries add 5 files.
  std::size_t decodable = good.size();
  for (const test::CorruptFile& c : test::corrupt_corpus()) decodable += c.message ? 0 : 1;
  EXPECT_EQ(after.size(), inputs.size() + decodable);
  expect_no_temporary_files(in);
}

// Searches the raw bytes, so chunk tags inside a container match as literal text.
bool contains(const Bytes& bytes, std::string_view part) {
  return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// A 65 KB PNG whose iCCP chunk inflates to a 64 MiB profile, kept at a fixed quality and when
// searching for a target size: the result carries the EXIF but not the profile, and stays small.
TEST(CorruptMetadataBatch, AProfileInflatingTo64MiBIsLeftOutOfTheResult) {
  test::TempDir dir;
  const Bytes exif = test::make_exif(1);
  const std::string path = dir.file("profile.png");
  // 64u << 20 is 67,108,864 bytes, the size the profile inflates to.
  test::write_file(path, test::png_with_inflating_profile(64u << 20, exif));
  // Each mode writes into its own folder, dir.file(mode), so the two runs cannot meet on an output
  // name.
  for (const std::string mode : {"quality", "target"}) {
    JobOptions options = default_job_options();
    options.outputFormat = "webp";
    options.qualityMode = mode;
    // The same 50 also bounds the check below: 50 * 1024 = 51,200 bytes.
    options.targetKB = 50;
    options.keepMetadata = true;
    options.onlyIfSmaller = false;
    options.output.mode = "custom";
    options.output.dir = dir.file(mode);
    options.output.keepStructure = false;
    ReservedPaths reserved;
    FileResult result;
    test::finish_within(std::chrono::seconds(20), "the profile in " + mode + " mode", [&] {
      // Calls process_file directly, without a job around it, with index 1 and a ReservedPaths
      // made fresh for each mode.
      result = process_file({"1", path, dir.path().string(), 0, 0, 0}, options, 1, reserved);
    });
    EXPECT_EQ(result.status, "done") << mode << ": " << result.message;
    EXPECT_LT(result.outputSize, 50u * 1024) << mode;
    const Bytes written = test::read_file(result.outputPath);
    // "EXIF" and "ICCP" are the WebP chunk tags. The EXIF bytes must appear as they are, and the
    // profile chunk must be absent.
    EXPECT_TRUE(contains(written, "EXIF")) << mode;
    EXPECT_TRUE(contains(written,
                         std::string_view(reinterpret_cast<const char*>(exif.data()), exif.size())))
        << mode;
    EXPECT_FALSE(contains(written, "ICCP")) << mode;
  }
}

// The budget for single operations on special files, where a blocking open of a pipe would
// otherwise wait forever.
constexpr std::chrono::seconds kBound{120};

// A job that cancels itself when a chosen file starts.
struct OwnedJob {
  struct CancelAt : EventSink {
    std::string id;
    CancelFlag cancel = std::make_shared<std::atomic<bool>>(false);
    void emit(std::string_view event, const nlohmann::json& payload) override {
      if (event == event::kFileStart && payload.at("id") == id) cancel->store(true);
    }
  } sink;
  NoRegistry registry;
  JobTask task;
  std::vector<FileResult> results;
};

// Named pipes and devices under image names: opening a pipe waits for a writer and a device
// reads whatever its driver gives, so neither may be listed, opened blocking or read.
class SpecialInputBatch : public CorruptBatch,
                          public ::testing::WithParamInterface<test::SpecialFile> {
 protected:
  // Makes a trial special file first and skips the test if the system refuses. The trial file is
  // removed so it adds nothing to the folders.
  void SetUp() override {
    const std::string trial = dir.file("trial");
    if (auto refused = test::make_special_file(GetParam(), trial)) {
      GTEST_SKIP() << "the system refuses to make a device node here: " << *refused;
    }
    fs::remove(trial);
  }

  void make_special(const fs::path& path) {
    ASSERT_EQ(test::make_special_file(GetParam(), path.string()), std::nullopt) << path;
  }

  // Inspects the input folder, then swaps good.jpg for the special file and runs the listed files
  // on one worker; with `cancel_at_swap` the job is cancelled when the swapped file starts.
  std::vector<FileResult> run_swapped(bool cancel_at_swap) {
    // The listing happens before the swap, so good.jpg enters task.files as a regular file whose
    // path then names a pipe or device.
    auto job = std::make_shared<OwnedJob>();
    for (const InspectEntry& entry : inspect_files({in.string()}, true)) {
      if (!entry.supported) continue;
      job->task.files.push_back(
          {entry.id, entry.path, entry.rootDir, entry.size, entry.width, entry.height});
      // The sink watches good.jpg's id only when cancelling; otherwise its id is never set.
      if (entry.name == "good.jpg" && cancel_at_swap) job->sink.id = entry.id;
    }
    fs::remove(in / "good.jpg");
    make_special(in / "good.jpg");
    JobOptions options = options_into(out, "rename");
    // With one worker the files run one at a time, which the serial time budget below matches.
    options.concurrency = 1;
    job->task.events = &job->sink;
    job->task.registry = &job->registry;
    job->task.job_id = "job-swapped";
    job->task.options = job_options_to_json(options);
    job->task.cancel = job->sink.cancel;
    // On one worker, the corpus's files one after the other.
    test::finish_within(corpus_time(), "the job over a file swapped for a special one",
                        [&] { job->results = run_batch(job->task); });
    // Every listed file must get a result, including the swapped or cancelled one.
    EXPECT_EQ(job->results.size(), job->task.files.size());
    return job->results;
  }

  // Matches on the file name of r.path rather than on the id, because ids here come from
  // inspect_files. It throws when there is no match, so a missing result fails the test with a
  // message.
  static const FileResult& result_of(const std::vector<FileResult>& results,
                                     const std::string& name) {
    const auto found = std::find_if(results.begin(), results.end(), [&](const FileResult& r) {
      return fs::path(r.path).filename() == name;
    });
    if (found == results.end()) throw std::runtime_error("no result for " + name);
    return *found;
  }
};

// Collects full paths despite the name; the sets only need to be compared for equality.
std::set<std::string> listed_names(const std::vector<InspectEntry>& entries) {
  std::set<std::string> names;
  for (const InspectEntry& e : entries) names.insert(e.path);
  return names;
}

// Special files go both at the top and in a new subfolder. The walk must list exactly what it
// listed before, and naming them directly must list nothing.
TEST_P(SpecialInputBatch, IsNotListedInAFolderNorWhenDropped) {
  const std::set<std::string> before = listed_names(inspect_files({in.string()}, true));
  fs::create_directories(in / "sub");
  make_special(in / "special.jpg");
  make_special(in / "sub" / "special.heic");
  std::vector<InspectEntry> walked;
  std::vector<InspectEntry> dropped;
  test::finish_within(kBound, "the inspection of special files", [&] {
    walked = inspect_files({in.string()}, true);
    dropped = inspect_files({(in / "special.jpg").string(), (in / "sub" / "special.heic").string()},
                            true);
  });

  EXPECT_EQ(listed_names(walked), before);
  EXPECT_TRUE(dropped.empty());
}

// The swapped file fails with the not-found message and no output, while the files beside it are
// still done.
TEST_P(SpecialInputBatch, SwappedInAfterInspectionFailsItsFileAndTheJobFinishes) {
  const auto results = run_swapped(false);
  const FileResult& swapped = result_of(results, "good.jpg");
  EXPECT_EQ(swapped.status, "error");
  EXPECT_EQ(swapped.message, msg::kNotFound);
  EXPECT_TRUE(swapped.outputPath.empty());
  EXPECT_EQ(result_of(results, "good.png").status, "done");
  EXPECT_EQ(result_of(results, "good.webp").status, "done");
  EXPECT_FALSE(fs::exists(out / "good_min.jpg"));
  expect_no_temporary_files(out);
}

// The flag is set when good.jpg starts, so finishing within the bound shows that cancellation was
// not stuck behind an open of the special file.
TEST_P(SpecialInputBatch, SwappedInAfterInspectionLetsACancelledJobEnd) {
  const auto results = run_swapped(true);
  EXPECT_EQ(result_of(results, "good.jpg").status, "cancelled");
  EXPECT_FALSE(fs::exists(out / "good_min.jpg"));
  expect_no_temporary_files(out);
}

// The copy that stands in for a result when re-encoding does not pay refuses it as well.
TEST_P(SpecialInputBatch, IsNotCopiedToStandInForTheResult) {
  const fs::path special = in / "kept.jpg";
  make_special(special);
  Status copied = success();
  test::finish_within(kBound, "the copy of a special file", [&] {
    copied = copy_original(special.string(), (out / "kept.jpg").string());
  });
  ASSERT_FALSE(copied.ok());
  EXPECT_EQ(copied.error(), msg::kNotFound);
  EXPECT_TRUE(fs::is_empty(out));
}

// Each test runs once per kind, with "Pipe" or "Device" added to its name.
INSTANTIATE_TEST_SUITE_P(Kinds, SpecialInputBatch,
                         ::testing::Values(test::SpecialFile::Pipe, test::SpecialFile::Device),
                         [](const auto& info) {
                           return info.param == test::SpecialFile::Pipe ? "Pipe" : "Device";
                         });

// A file whose memory runs out while it is processed (std::bad_alloc from anywhere in its
// pipeline) fails with the size message; the files before and after it are written and the job
// finishes with every result, within moments.
TEST(OutOfMemoryBatch, TheFileWhoseMemoryRanOutFailsAloneAndTheJobFinishes) {
  test::TempDir dir;
  const fs::path out = dir.path() / "out";
  const RgbaBuffer image = test::quadrants(40, 30);
  std::vector<JobFile> files;
  // Three identical JPEGs whose ids are their names; only the processor below tells them apart.
  for (const char* name : {"first.jpg", "huge.jpg", "last.jpg"}) {
    test::write_file(dir.file(name), test::make_jpeg(image));
    files.push_back({name, dir.file(name), dir.path().string(), 0, 0, 0});
  }
  // Keeps only the latest event, under a lock because emit may be called while other code reads.
  // Once job_thread returns, that event is expected to be job:finished.
  struct LastEvent : EventSink {
    std::mutex lock;
    std::string name;
    nlohmann::json payload;
    void emit(std::string_view event, const nlohmann::json& p) override {
      std::lock_guard guard(lock);
      name = event;
      payload = p;
    }
  } sink;
  NoRegistry registry;
  JobOptions options = default_job_options();
  options.output.mode = "custom";
  options.output.dir = out.string();
  options.concurrency = 1;
  JobTask task;
  task.events = &sink;
  task.registry = &registry;
  task.files = files;
  task.job_id = "job-oom";
  task.options = job_options_to_json(options);
  task.cancel = std::make_shared<std::atomic<bool>>(false);
  // Replaces the pipeline so that huge.jpg throws bad_alloc before any work. The other files go to
  // process_file with the thread count the job passes.
  task.processor = [](const JobFile& file, const JobOptions& o, std::size_t index, unsigned threads,
                      ReservedPaths& reserved, const PixelsReleased&, SvgRenderer&) {
    if (file.id == "huge.jpg") throw std::bad_alloc();  // as turning or resizing it would
    return process_file(file, o, index, reserved, nullptr, threads);
  };
  // Captures stderr so the test can check that the failing file's path was logged.
  testing::internal::CaptureStderr();
  test::finish_within(std::chrono::seconds(60), "the job with a file out of memory",
                      [&] { job_thread(std::move(task)); });
  const std::string logged = testing::internal::GetCapturedStderr();

  ASSERT_EQ(sink.name, "job:finished");
  const nlohmann::json& results = sink.payload["results"];
  ASSERT_EQ(results.size(), 3u);
  for (const nlohmann::json& r : results) {
    if (r["id"] == "huge.jpg") {
      EXPECT_EQ(r["status"], "error");
      EXPECT_EQ(r["message"], msg::kTooLarge);
      EXPECT_EQ(r["outputPath"], "");
      // The input size is still reported, read from the file on disk, even though the file never
      // got through its pipeline.
      EXPECT_EQ(r["inputSize"], fs::file_size(dir.file("huge.jpg")));
    } else {
      EXPECT_EQ(r["status"], "done") << r.dump();
      EXPECT_TRUE(decode_image(r["outputPath"].get<std::string>()).ok()) << r.dump();
    }
  }
  EXPECT_FALSE(fs::exists(out / "huge_min.jpg"));
  // The full path of the failing file must appear in what was logged.
  EXPECT_NE(logged.find(dir.file("huge.jpg")), std::string::npos) << logged;
}

}  // namespace
}  // namespace kel
