#pragma once
// settings.json: loading with every fallback, the three writers and the save that follows each.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace kel {

class AppState;

// A JSON object; from loading on its `options` member is an object too (a patch may change that).
using SettingsDocument = nlohmann::json;

inline constexpr std::string_view kSettingsFileName = "settings.json";
// The document is a few kilobytes; anything far larger is not ours.
inline constexpr std::uint64_t kMaxSettingsBytes = 16u << 20;

struct SettingsFile {
  SettingsDocument document;
  // Something is there but holds no settings: no regular file, unreadable, too large, or no JSON
  // object.
  bool unusable = false;
};

// Never fails and never writes: whatever cannot be read or is no object gives an empty object.
// Its `options` are normalised as a job would read them (the defaults when missing or no object),
// the members they do not know kept.
SettingsFile read_settings_file(const std::filesystem::path& path);
SettingsDocument load_settings_document(const std::filesystem::path& path);

// An unusable settings file found at start, and where it is now.
struct UnusableSettings {
  std::filesystem::path kept_at;
  // False when it could not be moved: it stays where it was, and no save replaces it.
  bool moved_aside = false;
};

// Moves an unusable settings file aside in its folder, as settings.json.bad (.bad.1, .bad.2 and
// on when taken), so that the first save does not replace the only copy of what it holds.
UnusableSettings set_aside_unusable_settings(const std::filesystem::path& path);

// Removes the hidden staging files that saves killed midway left in the settings folder: regular
// files named as the atomic writer names them, nothing else.
void remove_stale_settings_staging(const std::filesystem::path& path);

// The file's text, keys in byte order and one final line feed, always one the loader reads:
// pretty-printed, or compact where that would pass the cap; past the cap even so, the known
// settings and as many other members as fit. Nothing when the known settings alone outgrow it.
std::optional<std::string> settings_file_text(const SettingsDocument& document);

// Writes a temporary file beside `path` and renames it into place, so the file is never left
// half-written. A read-only settings file is left alone.
Status save_settings_file(const std::filesystem::path& path, const SettingsDocument& document);

struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The writers; each changes the document under the settings lock and saves it. After a failed
// save the document keeps the change and the next save that works writes it. The page's own
// writer gives the failure, to be told; the other two have no one to tell.
Status merge_settings(AppState& state, const nlohmann::json& patch);  // `patch` is an object
void store_context_menu_preference(AppState& state, bool enabled);
void store_window_bounds(AppState& state, const WindowBounds& bounds);

// A deep copy of the whole document.
SettingsDocument settings_snapshot(AppState& state);

// The document as the page reads it at start, its options normalised; the first reply of the
// process also names, in `unreadableFile` ({path, movedAside}), an unusable settings file found
// at start.
SettingsDocument settings_for_page(AppState& state);

}  // namespace kel
