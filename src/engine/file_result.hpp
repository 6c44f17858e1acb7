#pragma once
// The outcome of one file of a job and its JSON form.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engine/job_file.hpp"

namespace kel {

struct FileResult {
  std::string id;
  std::string path;
  bool ok = false;
  std::string status;  // "done", "size-missed", "skipped", "original", "error", "cancelled"
  std::string message;
  std::string outputPath;
  std::uint64_t inputSize = 0;
  std::uint64_t outputSize = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t sourceWidth = 0;
  std::uint32_t sourceHeight = 0;
  std::string format;
  std::uint8_t quality = 0;
  std::uint64_t durationMs = 0;

  bool operator==(const FileResult&) const = default;
};

// The message of a file that a cancel stopped or kept from starting.
inline constexpr std::string_view kCancelledMessage = "已取消";

using SteadyInstant = std::chrono::steady_clock::time_point;

// Whole milliseconds since `start`; 0 if the clock reads earlier.
std::uint64_t elapsed_ms(SteadyInstant start);

// Starts as a failure carrying the file's id, path and listed size.
FileResult new_file_result(const JobFile& file);
FileResult finish_file_result(SteadyInstant start, FileResult result);

// Members in byte order of their keys; invalid UTF-8 in texts is replaced when dumped.
nlohmann::json file_result_to_json(const FileResult& result);

}  // namespace kel
