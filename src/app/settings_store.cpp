#include "app/settings_store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "app/app_state.hpp"
#include "app/json_text.hpp"
#include "base/atomic_write.hpp"
#include "base/file_io.hpp"
#include "base/free_name_rename.hpp"
#include "base/io_error.hpp"
#include "base/text.hpp"
#include "engine/job_options.hpp"

namespace kel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::string_view kSetAsideSuffix = ".bad";
constexpr int kMaxSetAsideNumber = 999;
constexpr std::string_view kUnreadableFileMember = "unreadableFile";
constexpr std::string_view kKeptFileUnsaved = "设置文件无法读取，已保持原样";

// A settings.json that is a link keeps being one: the file it points to is replaced.
fs::path resolve_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::weakly_canonical(path, ec);
  return ec ? path : target;
}

// The document in memory keeps the change either way; the next save that works writes it.
Status save(const AppState& state, const SettingsDocument& document) {
  // The unusable file that could not be moved aside is the only copy of what it holds.
  if (state.keeps_settings_file) return fail(std::string(kKeptFileUnsaved));
  try {
    return save_settings_file(state.settings_path, document);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

// The bounds and the verb preference have no one to tell; the page's next save tells of a
// failure, and writes them along when it works.
void save_ignoring_failure(const AppState& state, const SettingsDocument& document) {
  [[maybe_unused]] Status saved = save(state, document);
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

// The members the program and its page read; a document that outgrows the cap keeps them first.
constexpr std::array<std::string_view, 5> kKnownMembers = {"options", "palette", "preferences",
                                                           "theme", "window"};

bool is_known_member(std::string_view key) {
  return std::find(kKnownMembers.begin(), kKnownMembers.end(), key) != kKnownMembers.end();
}

json known_members(const json& document) {
  json kept = json::object();
  for (const std::string_view key : kKnownMembers) {
    if (const auto it = document.find(key); it != document.end()) kept[std::string(key)] = *it;
  }
  return kept;
}

// The switches and numbers of `value` under `names`, when it is an object.
json plain_members(const json& value, std::initializer_list<std::string_view> names) {
  json kept = json::object();
  if (!value.is_object()) return kept;
  for (const std::string_view name : names) {
    const auto it = value.find(name);
    if (it != value.end() && (it->is_boolean() || it->is_number() || it->is_null())) {
      kept[std::string(name)] = *it;
    }
  }
  return kept;
}

// The known members reduced to what is read of them: the normalised options, the preference
// switches, the window bounds, the theme and palette texts.
json known_settings(const json& document) {
  json kept = json::object();
  for (const auto& [key, value] : document.items()) {
    if (key == "options") {
      kept[key] = job_options_to_json(parse_job_options(value));
    } else if (key == "preferences") {
      kept[key] = plain_members(
          value, {"checkUpdateOnLaunch", "contextMenu", "includeSubfolders", "openOutputWhenDone"});
    } else if (key == "window") {
      kept[key] = plain_members(value, {"height", "width", "x", "y"});
    } else if ((key == "theme" || key == "palette") && value.is_string()) {
      kept[key] = value;
    }
  }
  return kept;
}

// `kept` and then the document's other members, in key order, each while the compact text stays
// within the cap.
std::optional<std::string> text_within_cap(json kept, const json& document) {
  std::size_t size = to_json_text(kept).size() + 1;
  for (const auto& [key, value] : document.items()) {
    if (is_known_member(key)) continue;
    // The key, its colon, the value and a comma.
    const std::size_t added = to_json_text(json(key)).size() + to_json_text(value).size() + 2;
    if (size + added > kMaxSettingsBytes) continue;
    kept[key] = value;
    size += added;
  }
  std::string text = to_json_text(kept) + "\n";
  if (text.size() > kMaxSettingsBytes) return std::nullopt;
  return text;
}

}  // namespace

SettingsFile read_settings_file(const fs::path& path) {
  SettingsFile file{json::object(), false};
  auto bytes = read_whole_file(path.string(), kMaxSettingsBytes);
  if (auto* data = std::get_if<std::vector<std::uint8_t>>(&bytes)) {
    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    std::optional<json> parsed;
    if (is_valid_utf8(text)) parsed = parse_json(text);
    if (parsed && parsed->is_object()) {
      file.document = std::move(*parsed);
    } else {
      file.unusable = true;
    }
  } else if (auto* error = std::get_if<IoError>(&bytes)) {
    // Only nothing there is no file: anything else in its place (a folder, a pipe, a device, a
    // file we may not read) is set aside like a damaged one, so that saves can take the name.
    file.unusable = error->os_code != ENOENT;
  } else {
    file.unusable = true;  // too large
  }
  // The page shows and sends back what a job would run with.
  json& options = file.document["options"];
  options = normalized_job_options(options);
  return file;
}

SettingsDocument load_settings_document(const fs::path& path) {
  return read_settings_file(path).document;
}

UnusableSettings set_aside_unusable_settings(const fs::path& path) {
  Result<std::string> moved =
      rename_to_free_name(path.string(), kSetAsideSuffix, kMaxSetAsideNumber);
  if (!moved) return UnusableSettings{path, false};
  return UnusableSettings{fs::path(std::move(moved).value()), true};
}

void remove_stale_settings_staging(const fs::path& path) {
  const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  fs::directory_iterator entries(folder, ec);
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const fs::directory_entry& entry = *entries;
    if (!is_staging_file_name(entry.path().filename().native())) continue;
    // A folder or a link of that name is not one the writer made.
    std::error_code type_error;
    if (entry.symlink_status(type_error).type() != fs::file_type::regular) continue;
    ::unlink(entry.path().c_str());
  }
}

std::optional<std::string> settings_file_text(const SettingsDocument& document) {
  if (std::string pretty = to_pretty_json_text(document) + "\n"; pretty.size() <= kMaxSettingsBytes)
    return pretty;
  if (std::string compact = to_json_text(document) + "\n"; compact.size() <= kMaxSettingsBytes)
    return compact;
  if (auto text = text_within_cap(known_members(document), document)) return text;
  return text_within_cap(known_settings(document), document);
}

Status save_settings_file(const fs::path& path, const SettingsDocument& document) {
  const std::optional<std::string> text = settings_file_text(document);
  // The file keeps what it holds rather than take what the next start would refuse.
  if (!text) return fail("the settings outgrow what a settings file may hold");
  const fs::path target = resolve_target(path);
  // Renaming over a read-only file would succeed; honour its mode instead.
  if (is_read_only(target)) return os_failure(EACCES);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text->data());
  return write_file_atomically(target.string(), {bytes, text->size()}, Durability::Synced);
}

Status merge_settings(AppState& state, const json& patch) {
  return state.settings.with([&](SettingsDocument& document) {
    // Whole members are replaced: no deep merge, and null is stored as null.
    for (const auto& [key, value] : patch.items()) document[key] = value;
    return save(state, document);
  });
}

void store_context_menu_preference(AppState& state, bool enabled) {
  state.settings.with([&](SettingsDocument& document) {
    json& preferences = document["preferences"];
    if (!preferences.is_object()) preferences = json::object();
    preferences["contextMenu"] = enabled;
    save_ignoring_failure(state, document);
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
    save_ignoring_failure(state, document);
  });
}

SettingsDocument settings_snapshot(AppState& state) {
  return state.settings.copy();
}

SettingsDocument settings_for_page(AppState& state) {
  SettingsDocument document = settings_snapshot(state);
  // Also after a patch: the panel shows what a job would run with.
  json& options = document["options"];
  options = normalized_job_options(options);
  // A member of that name that a patch stored is not ours to show.
  document.erase(std::string(kUnreadableFileMember));
  if (const std::optional<UnusableSettings> unusable = state.untold_unusable_settings.take()) {
    document[std::string(kUnreadableFileMember)] = {{"path", unusable->kept_at.string()},
                                                    {"movedAside", unusable->moved_aside}};
  }
  return document;
}

}  // namespace kel
