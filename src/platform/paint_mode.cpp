#include "platform/paint_mode.hpp"

#include <string>
#include <system_error>

namespace kel {

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code error;
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

void apply_paint_mode(WebKitSettings* settings, const std::filesystem::path& dri) {
  if (has_render_node(dri)) return;
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace kel
