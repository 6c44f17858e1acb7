#include "engine/job_runner.hpp"

#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "codec/encode.hpp"
#include "codec/messages.hpp"
#include "codec/svg_renderer.hpp"
#include "engine/file_pipeline.hpp"
#include "engine/resource_gate.hpp"

namespace kel {
namespace {

// Read before any file is written: no output of the job may take the place of one of them.
JobInputs inputs_of(const std::vector<JobFile>& files) {
  JobInputs inputs;
  for (const JobFile& file : files) inputs.add(file.path);
  return inputs;
}

struct SharedBatch {
  SharedBatch(const JobTask& t, JobOptions o, FileProcessor p, unsigned processors,
              std::size_t workers, std::uint64_t memory_budget, ResourceGate& gate)
      : task(t),
        options(std::move(o)),
        processor(std::move(p)),
        processors(processors),
        workers(workers),
        memory_budget(memory_budget),
        gate(gate),
        reserved(inputs_of(t.files)) {
    results.reserve(t.files.size());  // appending a result never needs memory
  }

  const JobTask& task;
  JobOptions options;
  FileProcessor processor;
  const unsigned processors;
  const std::size_t workers;
  const std::uint64_t memory_budget;
  ResourceGate& gate;
  std::atomic<std::size_t> next{0};
  std::mutex results_lock;  // "batch results"
  std::vector<FileResult> results;
  ReservedPaths reserved;
  std::atomic<bool> worker_failed{false};

  bool cancelled() const { return task.cancel && task.cancel->load(); }
};

// `payload` builds the event's payload; a failure to build or send it must not stop the job.
template <class Payload>
void emit(const JobTask& task, std::string_view event, Payload&& payload) {
  if (!task.events) return;
  try {
    task.events->emit(event, std::forward<Payload>(payload)());
  } catch (...) {
  }
}

void report_waiting(const JobTask& task, bool waiting) {
  emit(task, event::kWaiting, [&] {
    return nlohmann::json{{"jobId", task.job_id}, {"waiting", waiting}};
  });
}

void announce(const SharedBatch& shared, const JobFile& file) {
  emit(shared.task, event::kFileStart, [&] {
    return nlohmann::json{{"id", file.id}, {"jobId", shared.task.job_id}};
  });
}

// One file within its boundary: it waits for its memory and threads, then is processed; none
// when the job was cancelled while it waited. Whatever it throws ends that file with a message,
// and the failure's own text goes to stderr with the file's path.
std::optional<FileResult> run_file(SharedBatch& shared, std::size_t index, SvgRenderer& svg) {
  const JobFile& file = shared.task.files[index];
  const SteadyInstant start = std::chrono::steady_clock::now();
  bool announced = false;
  std::string message;
  try {
    const WorkingMemory memory = estimate_working_memory(file, shared.options, shared.memory_budget,
                                                         &svg, shared.task.cancel.get());
    const unsigned threads =
        encoder_uses_threads(shared.options.outputFormat)
            ? encoder_threads(shared.processors, shared.workers, memory.peak, shared.memory_budget)
            : 1;
    ResourceGate::Pass pass = shared.gate.enter(memory.admitted(), threads, shared.task.cancel);
    if (!pass.admitted()) return std::nullopt;
    announce(shared, file);
    announced = true;
    // The rest of the encoding holds far less than its peak, so the next files may start
    // meanwhile; large pixels are handed back to the system first, or they would stand beside
    // them.
    const bool hand_back = hands_back_freed_memory(memory);
    const PixelsReleased released = [&] {
      if (hand_back) malloc_trim(0);
      pass.shrink_to(memory.encoding);
    };
    FileResult result = shared.processor(file, shared.options, index + 1, pass.threads(),
                                         shared.reserved, released, svg);
    if (hand_back) malloc_trim(0);
    return result;
  } catch (const std::bad_alloc& error) {
    std::fprintf(stderr, "kelvanto: %s: %s\n", file.path.c_str(), error.what());
    message = msg::kTooLarge;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvanto: %s: %s\n", file.path.c_str(), error.what());
    message = humanize_error(error.what());
  } catch (...) {
    std::fprintf(stderr, "kelvanto: %s: unknown failure\n", file.path.c_str());
    message = msg::kFailed;
  }
  malloc_trim(0);
  if (!announced) announce(shared, file);
  FileResult result = new_file_result(file);
  result.quality = shared.options.quality;
  result.message = std::move(message);
  struct stat st;
  if (::stat(file.path.c_str(), &st) == 0) {
    result.inputSize = static_cast<std::uint64_t>(st.st_size);
  }
  return finish_file_result(start, std::move(result));
}

void batch_worker(SharedBatch& shared) {
  // Started at the worker's first SVG document and kept for the next ones.
  SvgRenderer svg;
  for (;;) {
    const std::size_t i = shared.next.fetch_add(1);
    if (i >= shared.task.files.size()) return;
    if (shared.cancelled()) return;
    std::optional<FileResult> result = run_file(shared, i, svg);
    if (!result) return;
    if (shared.cancelled() && result->status != "done" && result->status != "original") {
      result->status = "cancelled";
      result->ok = false;
    }
    emit(shared.task, event::kFileDone, [&] {
      return nlohmann::json{{"jobId", shared.task.job_id},
                            {"result", file_result_to_json(*result)}};
    });
    std::lock_guard lock(shared.results_lock);
    shared.results.push_back(std::move(*result));
  }
}

// Starts `count` workers and joins them all; any worker or start failure is raised after.
void scoped_threads_batch(std::size_t count, SharedBatch& shared) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  bool start_failed = false;
  for (std::size_t i = 0; i < count; ++i) {
    try {
      threads.emplace_back([&shared] {
        // The window's threads come first: a job that fills every processor must not keep the
        // page from painting. Only a hint; the worker runs the same when it is refused.
        setpriority(PRIO_PROCESS, 0, getpriority(PRIO_PROCESS, 0) + 10);
        try {
          batch_worker(shared);
        } catch (...) {
          shared.worker_failed = true;
        }
      });
    } catch (const std::system_error&) {
      start_failed = true;
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (start_failed) throw std::runtime_error("a worker thread could not be started");
  if (shared.worker_failed) throw std::runtime_error("a worker failed");
}

// process_file, stopped in its longest step when the job is cancelled.
FileProcessor cancellable_process_file(const CancelFlag& cancel) {
  return
      [cancel](const JobFile& file, const JobOptions& options, std::size_t index, unsigned threads,
               ReservedPaths& reserved, const PixelsReleased& released, SvgRenderer& svg) {
        return process_file(file, options, index, reserved, cancel.get(), threads, released, &svg);
      };
}

FileResult cancelled_result(const JobFile& file) {
  FileResult r;
  r.id = file.id;
  r.path = file.path;
  r.ok = false;
  r.status = "cancelled";
  r.message = kCancelledMessage;
  r.inputSize = file.size;
  r.sourceWidth = file.width;
  r.sourceHeight = file.height;
  return r;
}

}  // namespace

std::size_t worker_count(std::uint32_t concurrency, unsigned processors, std::size_t files) {
  std::size_t count = concurrency;
  if (count == 0) count = processors == 0 ? 4 : std::clamp<unsigned>(processors, 2, 8);
  return std::max<std::size_t>(1, std::min(count, files));
}

unsigned encoder_threads(unsigned processors, std::size_t workers, std::uint64_t working_memory,
                         std::uint64_t memory_budget) {
  const std::size_t share = processors / std::max<std::size_t>(1, workers);
  std::uint64_t by_memory = 0;
  if (memory_budget) {
    by_memory = std::min<std::uint64_t>(
        processors,
        (std::uint64_t{processors} * working_memory + memory_budget - 1) / memory_budget);
  }
  return static_cast<unsigned>(std::max<std::uint64_t>({1, share, by_memory}));
}

std::vector<FileResult> run_batch(const JobTask& task) {
  JobOptions options = parse_job_options(task.options);
  const unsigned processors =
      task.processors ? task.processors : std::thread::hardware_concurrency();
  const std::size_t workers = worker_count(options.concurrency, processors, task.files.size());
  const std::uint64_t budget = task.memory_budget
                                   ? task.memory_budget
                                   : working_memory_budget(processors, physical_memory_bytes());
  std::vector<FileResult> results;
  {
    const std::shared_ptr<JobLane> lane = task.lane ? task.lane : std::make_shared<JobLane>();
    // Until an older job's workers have ended: their files still count against memory and their
    // outputs are not all on disk yet. A file in hand may take many seconds to finish: the page
    // is told meanwhile, or it would show a job that does nothing.
    bool waited = false;
    JobLane::Turn turn = lane->take(task.cancel, [&] {
      waited = true;
      report_waiting(task, true);
    });
    if (waited) report_waiting(task, false);
    if (turn.held()) {
      // As many threads as processors, and one for each worker when there are more of them.
      ResourceGate& gate =
          turn.open_gate(budget, std::max<unsigned>(processors, static_cast<unsigned>(workers)));
      SharedBatch shared(task, std::move(options),
                         task.processor ? task.processor : cancellable_process_file(task.cancel),
                         processors, workers, budget, gate);
      // Once here before the workers trim after each file: when a sanitizer has replaced malloc,
      // glibc's own allocator is first set up by malloc_trim, and that set-up is not thread-safe.
      malloc_trim(0);
      scoped_threads_batch(workers, shared);
      results = std::move(shared.results);
    }
  }
  if (task.cancel && task.cancel->load()) {
    std::unordered_set<std::string> seen;
    for (const auto& r : results) seen.insert(r.id);
    for (const auto& file : task.files) {
      if (!seen.contains(file.id)) results.push_back(cancelled_result(file));
    }
  }
  return results;
}

void job_thread(JobTask task) {
  const SteadyInstant start = std::chrono::steady_clock::now();
  try {
    std::vector<FileResult> results = run_batch(task);
    nlohmann::json list = nlohmann::json::array();
    for (const auto& r : results) list.push_back(file_result_to_json(r));
    const bool cancelled = task.cancel && task.cancel->load();
    nlohmann::json payload{
        {"durationMs", elapsed_ms(start)}, {"jobId", task.job_id}, {"results", std::move(list)}};
    emit(task, cancelled ? event::kCancelled : event::kFinished,
         [&] { return std::move(payload); });
  } catch (...) {
    emit(task, event::kError, [&] {
      return nlohmann::json{{"jobId", task.job_id}, {"message", msg::kFailed}};
    });
  }
  try {
    if (task.registry) task.registry->clear_if_owned(task.cancel);
  } catch (...) {
  }
}

}  // namespace kel
