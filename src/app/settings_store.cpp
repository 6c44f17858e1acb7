#include "app/settings_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "app/app_state.hpp"
#include "app/json_text.hpp"
#include "base/atomic_write.hpp"
#include "base/file_io.hpp"
#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engine/job_options.hpp"

namespace kel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The document is a few kilobytes; anything far larger is not ours.
constexpr std::uint64_t kMaxSettingsBytes = 16u << 20;

// A settings.json that is a link keeps being one: the file it points to is replaced.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

void save_ignoring_failure(const fs::path& path, const SettingsDocument& document) {
  try {
    [[maybe_unused]] Status saved = save_settings_file(path, document);
  } catch (const std::exception&) {
    // The document in memory keeps the change; the next save writes it.
  }
}

// A file without any write bit is read-only for everyone, root included (access() lets root
// write anything); one that this user may not write is read-only to us as well.
bool is_read_only(const fs::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0;
}

json number_or_null(double value) {
  return std::isfinite(value) ? json(value) : json(nullptr);
}

}  // namespace

SettingsDocument load_settings_document(const fs::path& path) {
  json document = json::object();
  auto bytes = read_whole_file(path.string(), kMaxSettingsBytes);
  if (auto* data = std::get_if<std::vector<std::uint8_t>>(&bytes)) {
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    if (is_valid_utf8(text)) {
      if (auto parsed = parse_json(text); parsed && parsed->is_object())
        document = std::move(*parsed);
    }
  }
  const auto options = document.find("options");
  if (options == document.end() || !options->is_object()) {
    document["options"] = job_options_to_json(default_job_options());
  }
  return document;
}

std::string settings_file_text(const SettingsDocument& document) {
  return to_pretty_json_text(document) + "\n";
}

Status save_settings_file(const fs::path& path, const SettingsDocument& document) {
  const std::string text = settings_file_text(document);
  const fs::path target = resolve_target(path);
  // Renaming over a read-only file would succeed; honour its mode instead.
  if (is_read_only(target)) return os_failure(EACCES);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_file_atomically(target.string(), {bytes, text.size()}, Durability::Synced);
}

void merge_settings(AppState& state, const json& patch) {
  state.settings.with([&](SettingsDocument& document) {
    // Whole members are replaced: no deep merge, and null is stored as null.
    for (const auto& [key, value] : patch.items()) document[key] = value;
    save_ignoring_failure(state.settings_path, document);
  });
}

void store_context_menu_preference(AppState& state, bool enabled) {
  state.settings.with([&](SettingsDocument& document) {
    json& preferences = document["preferences"];
    if (!preferences.is_object()) preferences = json::object();
    preferences["contextMenu"] = enabled;
    save_ignoring_failure(state.settings_path, document);
  });
}

void store_window_bounds(AppState& state, const WindowBounds& bounds) {
  json window = json::object();
  window["x"] = number_or_null(bounds.x);
  window["y"] = number_or_null(bounds.y);
  window["width"] = number_or_null(bounds.width);
  window["height"] = number_or_null(bounds.height);
  state.settings.with([&](SettingsDocument& document) {
    document["window"] = std::move(window);
    save_ignoring_failure(state.settings_path, document);
  });
}

SettingsDocument settings_snapshot(AppState& state) {
  return state.settings.copy();
}

}  // namespace kel
