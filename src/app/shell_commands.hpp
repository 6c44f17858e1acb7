#pragma once
// Opening files, folders and allowed web pages, copying an image to the clipboard, the existence
// test and the application information. Every failure is the answer false.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/allowed_hosts.hpp"
#include "app/platform_services.hpp"

namespace kel {

bool file_exists(const std::string& path);
// Opens the path, or its parent folder when the path itself is gone.
bool shell_open_path(Opener& opener, const std::string& path);
bool shell_show_item(Opener& opener, const std::string& path);

// The normalised address when `url` is an http or https URL whose host is on `allowed_hosts`.
std::optional<std::string> allowed_external_url(std::string_view url,
                                                std::string_view allowed_hosts = kAllowedHosts);
bool shell_open_external(Opener& opener, const std::string& url,
                         std::string_view allowed_hosts = kAllowedHosts);

bool clipboard_copy_image(Clipboard& clipboard, const std::string& path);

struct AppInfo {
  std::string version;
  std::string platform;
  std::string arch;
  std::string pictures;
  std::string documents;
  std::uint64_t cpus = 0;
};

// `processors` as the system reports it; 0 becomes 4.
AppInfo make_app_info(KnownFolders& folders, unsigned processors);
// Members in declared order; texts that are not valid UTF-8 carry U+FFFD.
std::string write_app_info(const AppInfo& info);

}  // namespace kel
