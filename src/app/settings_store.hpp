#pragma once
// settings.json: loading with every fallback, the three writers and the save that follows each.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace kel {

class AppState;

// A JSON object; from loading on its `options` member is an object too (a patch may change that).
using SettingsDocument = nlohmann::json;

inline constexpr std::string_view kSettingsFileName = "settings.json";

// Never fails and never writes: whatever cannot be read or is no object gives an empty object,
// and a missing or non-object `options` gets the default job options.
SettingsDocument load_settings_document(const std::filesystem::path& path);

// The file's text: pretty-printed, keys in byte order, one final line feed.
std::string settings_file_text(const SettingsDocument& document);

// Writes a temporary file beside `path` and renames it into place, so the file is never left
// half-written. A read-only settings file is left alone.
Status save_settings_file(const std::filesystem::path& path, const SettingsDocument& document);

struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The writers; each changes the document under the settings lock and saves it. A failed save
// is ignored: the document keeps the change and the next save writes it.
void merge_settings(AppState& state, const nlohmann::json& patch);  // `patch` is an object
void store_context_menu_preference(AppState& state, bool enabled);
void store_window_bounds(AppState& state, const WindowBounds& bounds);

// A deep copy of the whole document.
SettingsDocument settings_snapshot(AppState& state);

}  // namespace kel
