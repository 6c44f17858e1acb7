#pragma once
// The user's folders from the XDG user directories and the GLib base directories.
#include <optional>
#include <string>

#include "app/platform_services.hpp"

namespace kel {

class XdgKnownFolders final : public KnownFolders {
 public:
  // nullopt when the user's configuration names no such folder; app_info then falls back to
  // the home folder joined with "Pictures" or "Documents".
  std::optional<std::string> pictures() override;
  std::optional<std::string> documents() override;
  // $XDG_CONFIG_HOME, or ~/.config.
  std::optional<std::string> config_dir() override;
  std::string home() override;
};

}  // namespace kel
