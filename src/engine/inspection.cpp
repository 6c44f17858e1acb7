#include "engine/inspection.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/path_identity.hpp"
#include "base/text.hpp"
#include "codec/format.hpp"
#include "codec/messages.hpp"
#include "codec/probe.hpp"
#include "codec/svg.hpp"
#include "codec/svg_renderer.hpp"
#include "engine/name_order.hpp"
#include "engine/resource_gate.hpp"

namespace kel {
namespace {

constexpr std::size_t kMaxInspectThreads = 8;
constexpr std::string_view kUnsupported = "不支持的格式";

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

std::string join(const std::string& folder, const char* name) {
  if (!folder.empty() && folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// The parent folder as text: none when the path is only a root (or empty).
std::optional<std::string> parent_folder(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  if (trimmed.empty() || trimmed == "/") return std::nullopt;
  const auto slash = trimmed.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  if (slash == 0) return std::string("/");
  return trimmed.substr(0, slash);
}

// Milliseconds since 1970, but never the same base twice in one process: two inspections in
// the same millisecond would otherwise hand out equal ids.
std::uint64_t time_base_ms() {
  static std::atomic<std::uint64_t> last{0};
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  const std::uint64_t now = ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  std::uint64_t previous = last.load();
  std::uint64_t base;
  do {
    base = std::max(now, previous + 1);
  } while (!last.compare_exchange_weak(previous, base));
  return base;
}

}  // namespace

void walk_dir(const std::string& folder, bool recursive, const std::string& root,
              std::vector<WorkItem>& work) {
  // Depth first without recursion: a sub-folder's files come at its place among the folder's
  // entries. Each folder is listed in name order, as a file manager shows it; the file system's
  // own order follows no rule that a person sees. Folders already visited (by device and inode)
  // are not entered again, so a bind-mount loop ends.
  struct Listing {
    std::string path;
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::set<std::pair<dev_t, ino_t>> visited;
  std::vector<Listing> stack;
  const auto enter = [&](const std::string& path) {
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
    if (!dir) return;
    struct stat st;
    if (::fstat(::dirfd(dir.get()), &st) != 0 || !visited.emplace(st.st_dev, st.st_ino).second) {
      return;
    }
    Listing listing{path, {}};
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") listing.names.emplace_back(name);
    }
    std::sort(listing.names.begin(), listing.names.end(), natural_name_less);
    stack.push_back(std::move(listing));
  };
  enter(folder);
  while (!stack.empty()) {
    Listing& listing = stack.back();
    if (listing.next == listing.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string path = join(listing.path, listing.names[listing.next++].c_str());
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) continue;
    if (S_ISLNK(st.st_mode)) continue;
    if (S_ISDIR(st.st_mode)) {
      if (recursive) enter(path);
    } else if (S_ISREG(st.st_mode) && is_supported_image(path)) {
      work.emplace_back(std::move(path), root);
    }
  }
}

InspectEntry inspect_one(const std::string& path, const std::string& root, SvgRenderer* svg) {
  InspectEntry entry;
  entry.path = to_valid_utf8(path);
  entry.rootDir = to_valid_utf8(root);
  entry.name = to_valid_utf8(path_file_name(path).value_or(""));
  entry.dir = to_valid_utf8(parent_folder(path).value_or(""));
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) entry.size = static_cast<std::uint64_t>(st.st_size);
  if (!is_supported_image(path)) {
    entry.error = kUnsupported;
    return entry;
  }
  // The entry's path comes back from the window as text; with U+FFFD in it, it names no file.
  if (!is_valid_utf8(path)) {
    entry.error = msg::kPathNotUtf8;
    return entry;
  }
  auto probe = probe_image(path, svg);
  if (!probe.ok()) {
    entry.error = probe.error();
    return entry;
  }
  entry.format = probe->format;
  entry.size = probe->size;
  entry.width = probe->width;
  entry.height = probe->height;
  entry.pages = probe->pages;
  entry.hasAlpha = probe->has_alpha;
  entry.supported = true;
  return entry;
}

std::vector<InspectEntry> inspect_files(const std::vector<std::string>& paths, bool recursive) {
  std::vector<WorkItem> work;
  for (const std::string& path : paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      walk_dir(path, recursive, path, work);
    } else if (S_ISREG(st.st_mode) && is_supported_image(path)) {
      work.emplace_back(path, parent_folder(path).value_or("."));
    }
  }
  if (work.empty()) return {};

  const std::string base = std::to_string(time_base_ms());
  std::vector<std::optional<InspectEntry>> slots(work.size());
  std::mutex slots_lock;  // "inspect results"
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  // An SVG document is measured by a renderer process, which may take hundreds of megabytes for
  // a long text: the renderers at work together stay within the budget a job's files keep to.
  ResourceGate renderers(
      working_memory_budget(std::thread::hardware_concurrency(), physical_memory_bytes()),
      kMaxInspectThreads);
  const auto worker = [&] {
    try {
      SvgRenderer svg;
      for (;;) {
        const std::size_t i = next.fetch_add(1);
        if (i >= work.size()) return;
        const std::string& path = work[i].first;
        const auto format = sniff_format(path);
        const std::uint64_t renderer_memory =
            format.ok() && *format == SourceFormat::Svg ? svg_measure_memory(path) : 0;
        std::optional<ResourceGate::Pass> pass;
        if (renderer_memory) pass.emplace(renderers.enter(renderer_memory, 1, nullptr));
        InspectEntry entry = inspect_one(path, work[i].second, &svg);
        pass.reset();
        entry.id = base + "-" + std::to_string(i);
        std::lock_guard lock(slots_lock);
        slots[i] = std::move(entry);
      }
    } catch (...) {
      failed = true;
    }
  };
  std::vector<std::thread> threads;
  bool start_failed = false;
  for (std::size_t i = 0; i < std::min(work.size(), kMaxInspectThreads); ++i) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      start_failed = true;
      break;
    }
  }
  for (auto& t : threads) t.join();
  if (start_failed || failed) throw std::runtime_error("inspection failed");

  std::vector<InspectEntry> entries;
  entries.reserve(work.size());
  for (auto& slot : slots) {
    if (slot) entries.push_back(std::move(*slot));
  }
  return entries;
}

std::string write_inspect_entry(const InspectEntry& e) {
  nlohmann::ordered_json j{{"id", e.id},
                           {"path", e.path},
                           {"rootDir", e.rootDir},
                           {"name", e.name},
                           {"dir", e.dir},
                           {"size", e.size},
                           {"width", e.width},
                           {"height", e.height},
                           {"format", e.format},
                           {"supported", e.supported},
                           {"error", e.error},
                           {"pages", e.pages},
                           {"hasAlpha", e.hasAlpha}};
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string write_inspect_entries(const std::vector<InspectEntry>& entries) {
  std::string out = "[";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += ',';
    out += write_inspect_entry(entries[i]);
  }
  out += ']';
  return out;
}

}  // namespace kel
