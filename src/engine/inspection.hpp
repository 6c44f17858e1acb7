#pragma once
// Turning dropped or picked paths into the entries of the file list.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kel {

struct InspectEntry {
  std::string id;
  std::string path;
  std::string rootDir;
  std::string name;
  std::string dir;
  std::uint64_t size = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string format;
  bool supported = false;
  std::string error;
  std::uint32_t pages = 1;
  bool hasAlpha = false;

  bool operator==(const InspectEntry&) const = default;
};

// (file path, the folder it was found under)
using WorkItem = std::pair<std::string, std::string>;

// Expands folders (depth first, each folder in name order, links inside folders skipped), keeps
// accepted files and probes them on up to 8 threads. Results keep the expansion order. Throws only
// when a worker failed unexpectedly.
std::vector<InspectEntry> inspect_files(const std::vector<std::string>& paths, bool recursive);

void walk_dir(const std::string& folder, bool recursive, const std::string& root,
              std::vector<WorkItem>& work);
class SvgRenderer;

// An SVG document is measured by `svg`, the worker's renderer (none: one of its own).
InspectEntry inspect_one(const std::string& path, const std::string& root,
                         SvgRenderer* svg = nullptr);

// Compact JSON, members in declared order.
std::string write_inspect_entry(const InspectEntry& entry);
std::string write_inspect_entries(const std::vector<InspectEntry>& entries);

}  // namespace kel
