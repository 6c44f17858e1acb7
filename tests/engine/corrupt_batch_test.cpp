// A whole job over a folder of damaged, cut-short, lying and empty files beside good ones: each
// bad file ends in its message, the good ones are written, and the folders hold no partial or
// temporary file afterwards, nor has any file been lost or changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "codec/decode.hpp"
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

struct QuietSink : EventSink {
  void emit(std::string_view, const nlohmann::json&) override {}
};
struct NoRegistry : RunningJobRegistry {
  void clear_if_owned(const CancelFlag&) override {}
};

Snapshot snapshot(const fs::path& folder) {
  Snapshot files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] = test::read_file(entry.path().string());
  }
  return files;
}

class CorruptBatch : public ::testing::Test {
 protected:
  CorruptBatch() {
    fs::create_directories(in);
    fs::create_directories(out);
    const RgbaBuffer image = test::quadrants(40, 30);
    good = {{"good.png", test::make_png(test::test_pattern(40, 30, true))},
            {"good.jpg", test::make_jpeg(image)},
            {"good.webp", test::make_webp(image, {false, 90, {}})}};
    for (const auto& [name, bytes] : good) test::write_file((in / name).string(), bytes);
    for (const test::CorruptFile& c : test::corrupt_corpus()) {
      test::write_file((in / c.name).string(), c.bytes);
    }
  }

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
    task.cancel = std::make_shared<std::atomic<bool>>(false);
    task.processors = 4;
    return run_batch(task);
  }

  JobOptions options_into(const fs::path& folder, const std::string& conflict) {
    JobOptions options = default_job_options();
    options.output.mode = "custom";
    options.output.dir = folder.string();
    options.output.keepStructure = false;
    options.output.conflict = conflict;
    options.onlyIfSmaller = false;
    return options;
  }

  void expect_results(const std::vector<FileResult>& results) {
    std::map<std::string, const test::CorruptFile*> corrupt;
    for (const test::CorruptFile& c : test::corrupt_corpus()) corrupt[c.name] = &c;
    ASSERT_EQ(results.size(), corrupt.size() + good.size());
    for (const FileResult& r : results) {
      if (auto found = corrupt.find(r.id); found != corrupt.end()) {
        EXPECT_EQ(r.status, "error") << r.id;
        EXPECT_EQ(r.message, found->second->message) << r.id;
        EXPECT_TRUE(r.outputPath.empty()) << r.id;
      } else {
        EXPECT_EQ(r.status, "done") << r.id << ": " << r.message;
        const auto decoded = decode_image(r.outputPath);
        EXPECT_TRUE(decoded.ok()) << r.id << ": the written output does not decode";
        EXPECT_EQ(fs::file_size(r.outputPath), r.outputSize) << r.id;
      }
    }
  }

  static void expect_no_temporary_files(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".") || name.ends_with(".tmp")) << name;
    }
  }

  test::TempDir dir;
  fs::path in = dir.path() / "in";
  fs::path out = dir.path() / "out";
  std::vector<std::pair<std::string, Bytes>> good;
};

TEST_F(CorruptBatch, BadFilesFailWithTheirMessagesAndOnlyWholeOutputsAreWritten) {
  const Snapshot inputs = snapshot(in);
  const auto results = run(options_into(out, "rename"));
  expect_results(results);

  EXPECT_EQ(snapshot(in), inputs) << "an input was changed or lost";
  expect_no_temporary_files(out);
  std::set<std::string> written;
  for (const FileResult& r : results) {
    if (r.ok) written.insert(fs::path(r.outputPath).filename().string());
  }
  std::set<std::string> present;
  for (const auto& [name, bytes] : snapshot(out)) present.insert(name);
  EXPECT_EQ(present, written);
}

// Files already in the output folder under the names the bad inputs would take are neither
// replaced nor cut short, even when the job may overwrite.
TEST_F(CorruptBatch, ExistingOutputsOfBadInputsSurviveOverwrite) {
  for (const test::CorruptFile& c : test::corrupt_corpus()) {
    for (const char* extension : {".jpg", ".png"}) {
      const std::string name = fs::path(c.name).stem().string() + "_min" + extension;
      test::write_file((out / name).string(), "kept: " + name);
    }
  }
  const Snapshot before = snapshot(out);
  expect_results(run(options_into(out, "overwrite")));

  const Snapshot after = snapshot(out);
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
  options.output.mode = "same";
  options.onlyIfSmaller = false;
  expect_results(run(options));

  const Snapshot after = snapshot(in);
  for (const auto& [name, bytes] : inputs) {
    ASSERT_TRUE(after.contains(name)) << name << " was lost";
    EXPECT_EQ(after.at(name), bytes) << name << " was changed";
  }
  EXPECT_EQ(after.size(), inputs.size() + good.size());
  expect_no_temporary_files(in);
}

}  // namespace
}  // namespace kel
