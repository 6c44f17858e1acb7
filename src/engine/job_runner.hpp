#pragma once
// Runs one job's files on parallel workers and reports through the job events.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "codec/image.hpp"
#include "engine/file_result.hpp"
#include "engine/job_events.hpp"
#include "engine/job_file.hpp"
#include "engine/job_lane.hpp"
#include "engine/job_options.hpp"
#include "engine/output_naming.hpp"

namespace kel {

class SvgRenderer;

// Processes one file: (file, options, 1-based index, the threads its encoder may use, the job's
// reserved names, what to call once the encoder has released the decoded pixels, the worker's
// SVG renderer).
using FileProcessor =
    std::function<FileResult(const JobFile&, const JobOptions&, std::size_t, unsigned,
                             ReservedPaths&, const PixelsReleased&, SvgRenderer&)>;

struct JobTask {
  EventSink* events = nullptr;
  RunningJobRegistry* registry = nullptr;
  std::vector<JobFile> files;
  std::string job_id;
  nlohmann::json options;  // as received, read by the job thread
  CancelFlag cancel;
  FileProcessor processor;          // process_file unless a test replaces it
  unsigned processors = 0;          // the processor count; 0 asks the system
  std::uint64_t memory_budget = 0;  // for the files being worked on together; 0 asks the system
  std::shared_ptr<JobLane> lane;    // shared by the jobs of one program; none: a lane of its own
};

// 0 concurrency: processors clamped to 2..8 (4 when unknown); never more than the files, at
// least 1.
std::size_t worker_count(std::uint32_t concurrency, unsigned processors, std::size_t files);

// Threads one encoding may use: the worker's share of the processors, or, for a file that needs
// a larger share of the memory budget (and so keeps other files waiting), that share of the
// processors. At least 1, also when the processor count is unknown; at most the processors.
unsigned encoder_threads(unsigned processors, std::size_t workers, std::uint64_t working_memory,
                         std::uint64_t memory_budget);

// Runs the files, once the lane's older job has no worker left, and returns the results in
// finishing order, then the unstarted ones when cancelled. Whatever one file's processing throws
// ends that file with an "error" result. Throws when a worker failed unexpectedly outside a file.
std::vector<FileResult> run_batch(const JobTask& task);

// The body of the job thread: run_batch, the final event, then unregistering the job.
void job_thread(JobTask task);

}  // namespace kel
