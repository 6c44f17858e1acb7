/*
 * Chooses how WebKit paints: when the machine shows no render node, compositing is turned off in
 * the settings, and a script can mark the page as painted in software.
 */
#include "platform/paint_mode.hpp"

#include <string>
#include <system_error>

namespace kel {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  // A missing or unreadable folder leaves `error` set, so the loop never runs and the answer is
  // false; an error while stepping also ends the loop.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

bool apply_paint_mode(WebKitSettings* settings, const std::filesystem::path& dri) {
  if (has_render_node(dri)) return false;
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  return true;
}

UserScriptPtr software_paint_marker() {
  return UserScriptPtr(webkit_user_script_new(
      "document.documentElement.dataset.paint = 'software';", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
}

}  // namespace kel
