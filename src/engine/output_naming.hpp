#pragma once
// Where the result of one job file goes: folder, file name from the template, conflicts with
// files on disk, with the job's inputs and with names already handed out in the job.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "engine/job_inputs.hpp"
#include "engine/job_options.hpp"

namespace kel {

// Output path keys handed out within one job, beside the job's inputs. Shared by the job's
// workers; one naming request holds the lock across its disk tests and its reservation.
class ReservedPaths {
 public:
  using Keys = std::unordered_set<std::string>;

  ReservedPaths() = default;
  explicit ReservedPaths(JobInputs inputs) : inputs_(std::move(inputs)) {}

  // Fixed before the job's workers start, so read without the lock.
  const JobInputs& inputs() const { return inputs_; }

  // Runs `action` on the keys under the lock. A failure escaping `action` fails that request
  // only: an insert that throws leaves the keys as they were, so the next request goes on.
  template <class Action>
  decltype(auto) with_lock(Action&& action) {
    std::lock_guard<std::mutex> guard(mutex_);
    return std::forward<Action>(action)(keys_);
  }

  bool contains(const std::string& key) {
    return with_lock([&](const Keys& keys) { return keys.count(key) != 0; });
  }

 private:
  const JobInputs inputs_{};
  std::mutex mutex_;
  Keys keys_;
};

// The values of the template keys {name} {suffix} {index} {date} {width} {height} {format} {ext}.
struct TemplateValues {
  std::string name;
  std::string suffix;
  std::string index;
  std::string date;
  std::string width;
  std::string height;
  std::string format;
  std::string ext;
};

// Keys match without ASCII case; unknown keys and unclosed braces stay as written.
std::string expand_output_template(std::string_view templ, const TemplateValues& values);

// A file-name stem that Windows accepts, that Linux does not hide (no leading dot) and that
// leaves room within 255 bytes for a number and the extension. Never empty.
std::string sanitize_file_name(std::string_view text);

// The folder the output goes to: the custom folder (with the input's sub-folders below
// `root_dir` when keepStructure holds), else the input's own folder.
std::string output_folder(std::string_view input_path, std::string_view root_dir,
                          const OutputOptions& options);

// Whether the conflict policy "skip" meets a file already at the output name: the answer that
// build_output_path would give as none, asked before the file is decoded and reserving nothing.
bool skips_existing_output(std::string_view input_path, std::string_view root_dir,
                           std::string_view extension, const OutputOptions& options,
                           const JobInputs& inputs, std::uint64_t index, std::uint32_t width,
                           std::uint32_t height);

// The output path for one file, reserved in `reserved`, or none when the file is to be skipped.
// Never the input file itself or another input of the job, whatever the conflict policy, and
// never a path already handed to another file of the job.
std::optional<std::string> build_output_path(std::string_view input_path, std::string_view root_dir,
                                             std::string_view extension,
                                             const OutputOptions& options, ReservedPaths& reserved,
                                             std::uint64_t index, std::uint32_t width,
                                             std::uint32_t height);

}  // namespace kel
