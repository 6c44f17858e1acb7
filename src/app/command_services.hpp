#pragma once
// The commands whose work lives elsewhere reach it through these interfaces; main.cpp fills
// them in. Answers that are records come back as compact JSON text with their members in
// declared order.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/job_file.hpp"

namespace kel {

class JobService {
 public:
  virtual ~JobService() = default;
  // job_start on the main thread, its arguments already read: {"jobId","ok"} or
  // {"message","ok"}.
  virtual nlohmann::json start(std::vector<JobFile> files, nlohmann::json options,
                               std::optional<std::string> job_id) = 0;
  // job_cancel on the main thread: raises the running job's cancel flag, if any.
  virtual void cancel() = 0;
};

class FileService {
 public:
  virtual ~FileService() = default;
  // On a blocking thread: the JSON array of InspectEntry records.
  virtual std::string inspect(std::vector<std::string> paths, bool recursive) = 0;
  // On a blocking thread: the preview's data URL, or "" when none can be made.
  virtual std::string preview(const std::string& path, std::uint32_t max_size) = 0;
};

class UpdateService {
 public:
  virtual ~UpdateService() = default;
  // On a worker thread: the UpdateInfo record; every failure is inside it.
  virtual std::string check_update() = 0;
  // On the main thread: opens the remembered download address.
  virtual bool open_update() = 0;
};

class ContextMenuService {
 public:
  virtual ~ContextMenuService() = default;
  // On the main thread: the ContextMenuStatus record.
  virtual std::string status() = 0;
  // On the main thread: installs or removes the verb and, when that worked, stores the
  // preference; the ContextMenuStatus record.
  virtual std::string set(bool enabled) = 0;
};

}  // namespace kel
