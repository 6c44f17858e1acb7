/*
 * Checks paths and URLs before handing them to the platform opener and clipboard, and builds the
 * application information as JSON. Each path command first asks metadata_readable, which follows
 * links and answers false on any error or absence, so the opener is only called for something that
 * exists. External addresses pass through the strict URL parser and the allowed-host list. Only
 * the re-serialised href reaches the opener, never the caller's text.
 */
#include "app/shell_commands.hpp"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/identity.hpp"
#include "app/json_text.hpp"
#include "app/strict_url.hpp"
#include "base/text.hpp"
#include "codec/decode.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// `status` is filled only on success, so a caller can test the file type without a second lookup.
bool metadata_readable(const fs::path& path, fs::file_status* status = nullptr) {
  if (path.empty()) return false;
  std::error_code ec;
  const fs::file_status found = fs::status(path, ec);  // follows links
  if (ec || !fs::exists(found)) return false;
  if (status) *status = found;
  return true;
}

// The path with its last component removed, from the text alone.
fs::path text_parent(const std::string& path) {
  // Trailing slashes go first because std::filesystem gives "a/b/" the parent "a/b"; trimmed to
  // "a/b", the parent is "a". A lone "/" is kept as it is.
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  return fs::path(trimmed).parent_path();
}

constexpr std::string_view host_arch() {
#if defined(__x86_64__)
  return "x64";
#elif defined(__aarch64__)
  return "arm64";
#elif defined(__i386__)
  return "ia32";
#else
  return "unknown";
#endif
}

}  // namespace

bool file_exists(const std::string& path) {
  return metadata_readable(path);
}

bool shell_open_path(Opener& opener, const std::string& path) {
  if (path.empty()) return false;
  fs::path target = path;
  if (!metadata_readable(target)) target = text_parent(path);  // one level up only
  if (!metadata_readable(target)) return false;
  return opener.open_path(target.string());
}

bool shell_show_item(Opener& opener, const std::string& path) {
  if (!metadata_readable(path)) return false;
  return opener.reveal_item(path);
}

std::optional<std::string> allowed_external_url(std::string_view url,
                                                std::string_view allowed_hosts) {
  const auto parsed = parse_url(url);
  // Only http and https pass. The returned href is rebuilt from the parsed parts, so what is
  // opened is what was checked.
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return std::nullopt;
  if (!parsed->host || !is_allowed_host(*parsed->host, allowed_hosts)) return std::nullopt;
  return parsed->href();
}

bool shell_open_external(Opener& opener, const std::string& url, std::string_view allowed_hosts) {
  const auto normalised = allowed_external_url(url, allowed_hosts);
  return normalised && opener.open_url(*normalised);
}

bool clipboard_copy_image(Clipboard& clipboard, const std::string& path) {
  fs::file_status status;
  // The regular-file test comes before decoding, so a folder or a device is refused without being
  // read.
  if (!metadata_readable(path, &status) || !fs::is_regular_file(status)) return false;
  Result<DecodedImage> decoded = decode_image(path);
  if (!decoded) return false;
  return clipboard.set_image(decoded->image);
}

AppInfo make_app_info(KnownFolders& folders, unsigned processors) {
  AppInfo info;
  info.version = std::string(identity::kVersion);
  info.platform = std::string(identity::kPlatform);
  info.arch = std::string(host_arch());
  // A folder the platform does not report falls back to the home folder joined with the given
  // name.
  auto or_home = [&](std::optional<std::string> folder, const char* name) {
    if (folder) return *folder;
    return (fs::path(folders.home()) / name).string();
  };
  info.pictures = or_home(folders.pictures(), "Pictures");
  info.documents = or_home(folders.documents(), "Documents");
  info.cpus = processors == 0 ? 4 : processors;
  return info;
}

std::string write_app_info(const AppInfo& info) {
  nlohmann::ordered_json out;
  out["version"] = to_valid_utf8(info.version);
  out["platform"] = to_valid_utf8(info.platform);
  out["arch"] = to_valid_utf8(info.arch);
  out["pictures"] = to_valid_utf8(info.pictures);
  out["documents"] = to_valid_utf8(info.documents);
  out["cpus"] = info.cpus;
  // An indent of -1 gives compact text, and ensure_ascii false keeps non-ASCII as UTF-8. The
  // replace handler writes U+FFFD for any invalid sequence still present.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kel
