/*
 * Answers the KnownFolders questions from GLib's user directories and from the process
 * environment.
 */
#include "platform/xdg_folders.hpp"

#include <glib.h>

#include "app/environment.hpp"

namespace kel {
namespace {

std::optional<std::string> special_dir(GUserDirectory which) {
  const char* dir = g_get_user_special_dir(which);
  // Null and an empty string both count as no folder.
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

}  // namespace

std::optional<std::string> XdgKnownFolders::pictures() {
  return special_dir(G_USER_DIRECTORY_PICTURES);
}

std::optional<std::string> XdgKnownFolders::documents() {
  return special_dir(G_USER_DIRECTORY_DOCUMENTS);
}

std::optional<std::string> XdgKnownFolders::config_dir() {
  const char* dir = g_get_user_config_dir();
  if (!dir || !*dir) return std::nullopt;
  return std::string(dir);
}

std::string XdgKnownFolders::home() {
  // The home folder comes from the environment through home_folder, not from GLib.
  return home_folder(process_environment);
}

}  // namespace kel
