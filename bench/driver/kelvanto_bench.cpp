// Runs the real batch pipeline over the given paths and prints what the job events carry:
//   kelvanto-bench [--options JSON|FILE] [--memory-budget-mib N] PATH...
// --memory-budget-mib sets the batch's memory budget in place of the one derived from the
// machine, to weigh budgets against each other.
// One JSON line per file the listing refuses ({"listed": PATH, "error": MESSAGE}) and per file
// result, then {"summary": {...}} with the listing's and the batch's wall time and the process's
// peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/inspection.hpp"
#include "engine/job_runner.hpp"

namespace {

class PrintingSink : public kel::EventSink {
 public:
  void emit(std::string_view event, const nlohmann::json& payload) override {
    if (event != kel::event::kFileDone) return;
    const std::string line =
        payload.at("result").dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::lock_guard lock(lock_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
  }

 private:
  std::mutex lock_;
};

nlohmann::json read_options(const std::string& text) {
  std::string json = text;
  if (text.empty() || text.front() != '{') {
    std::ifstream in(text);
    if (!in) throw std::runtime_error("cannot read options file " + text);
    json.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  nlohmann::json value = nlohmann::json::parse(json);
  // A whole settings document carries the options under "options".
  if (value.is_object() && value.contains("options")) return value["options"];
  return value;
}

struct ProcessUsage {
  std::uint64_t peak_resident_bytes = 0;
  std::uint64_t user_ms = 0;
  std::uint64_t system_ms = 0;
};

std::uint64_t milliseconds(const timeval& t) {
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_usec) / 1000;
}

// The whole process so far: peak resident set (Linux reports kilobytes) and CPU time.
ProcessUsage process_usage() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return {};
  return {static_cast<std::uint64_t>(usage.ru_maxrss) * 1024, milliseconds(usage.ru_utime),
          milliseconds(usage.ru_stime)};
}

int usage() {
  std::fputs("usage: kelvanto-bench [--options JSON|FILE] [--memory-budget-mib N] PATH...\n",
             stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  nlohmann::json options = nlohmann::json::object();
  std::vector<std::string> paths;
  std::uint64_t memory_budget = 0;
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--options") {
        if (++i >= argc) return usage();
        options = read_options(argv[i]);
      } else if (arg == "--memory-budget-mib") {
        if (++i >= argc) return usage();
        memory_budget = std::stoull(argv[i]) * 1024 * 1024;
      } else if (arg == "--help" || arg == "-h") {
        return usage();
      } else {
        paths.push_back(arg);
      }
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvanto-bench: %s\n", e.what());
    return 2;
  }
  if (paths.empty()) return usage();

  const auto listing = std::chrono::steady_clock::now();
  std::vector<kel::JobFile> files;
  for (const kel::InspectEntry& entry : kel::inspect_files(paths, true)) {
    if (!entry.supported) {
      std::puts(nlohmann::json{{"listed", entry.path}, {"error", entry.error}}.dump().c_str());
      continue;
    }
    files.push_back({entry.id, entry.path, entry.rootDir, entry.size, entry.width, entry.height});
  }
  const auto inspect_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - listing)
                              .count();

  PrintingSink sink;
  kel::JobTask task;
  task.events = &sink;
  task.files = files;
  task.job_id = "bench";
  task.options = options;
  task.cancel = std::make_shared<std::atomic<bool>>(false);
  task.memory_budget = memory_budget;
  const unsigned processors = std::thread::hardware_concurrency();
  const std::size_t workers =
      kel::worker_count(kel::parse_job_options(options).concurrency, processors, files.size());

  const auto start = std::chrono::steady_clock::now();
  const std::vector<kel::FileResult> results = kel::run_batch(task);
  const auto wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();

  const ProcessUsage used = process_usage();
  std::uint64_t input = 0, output = 0, ok = 0;
  for (const auto& r : results) {
    input += r.inputSize;
    output += r.outputSize;
    ok += r.ok ? 1 : 0;
  }
  const nlohmann::json summary{{"summary",
                                {{"files", results.size()},
                                 {"ok", ok},
                                 {"inputBytes", input},
                                 {"outputBytes", output},
                                 {"inspectMs", inspect_ms},
                                 {"wallMs", wall},
                                 {"peakRssBytes", used.peak_resident_bytes},
                                 {"cpuUserMs", used.user_ms},
                                 {"cpuSystemMs", used.system_ms},
                                 {"workers", workers}}}};
  std::puts(summary.dump().c_str());
  return 0;
}
