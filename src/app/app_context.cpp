/*
 * The page's access is decided by membership in fixed name lists: commands in kCommandNames, and
 * sixteen page events made of job events, menu actions, the open-paths event and drag events.
 * build_app_context combines the compiled asset tables with the default content security policy.
 * page_url and find_asset turn the window's page and request paths into the origin's URL and its
 * table entry.
 */
#include "app/app_context.hpp"

#include <algorithm>
#include <array>

#include "app/commands.hpp"
#include "app/incoming_paths.hpp"
#include "engine/job_events.hpp"

namespace kel {
namespace {

// Any event not named here is refused by allows_event. Adding one means raising the array's size
// with it.
constexpr std::array<std::string_view, 16> kPageEvents = {
    event::kWaiting,   event::kFileStart,   event::kFileDone, event::kFinished,
    event::kCancelled, event::kError,       "menu:add-files", "menu:add-folder",
    "menu:settings",   "menu:check-update", "menu:about",     kOpenPathsEvent,
    "drag:enter",      "drag:over",         "drag:drop",      "drag:leave",
};

// A linear scan is enough for these short fixed lists.
template <std::size_t N>
bool contains(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

bool Permissions::allows_command(std::string_view name) const {
  return contains(kCommandNames, name);
}

bool Permissions::allows_event(std::string_view name) const {
  return contains(kPageEvents, name);
}

AppContext build_app_context(AssetTable assets, AssetTable icons) {
  AppContext context;
  context.assets = assets;
  context.icons = icons;
  context.content_security_policy = content_security_policy();
  return context;
}

// No separator is added, so the page path must carry its leading slash.
std::string page_url(const WindowConfig& window) {
  return std::string(kAppScheme) + "://" + std::string(kAppHost) + std::string(window.page);
}

// An empty origin leaves img-src at 'self' data:. A non-empty one is appended to that directive
// only.
std::string content_security_policy(std::string_view avatar_origin) {
  std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:";
  if (!avatar_origin.empty()) policy.append(" ").append(avatar_origin);
  policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

// Matching is exact and case-sensitive, with no query or fragment stripping. The first equal entry
// wins, and the returned pointer points into the caller's table.
const EmbeddedAsset* find_asset(AssetTable assets, std::string_view request_path,
                                std::string_view page) {
  if (request_path.empty() || request_path == "/") request_path = page;
  for (const EmbeddedAsset& asset : assets) {
    if (asset.path == request_path) return &asset;
  }
  return nullptr;
}

}  // namespace kel
