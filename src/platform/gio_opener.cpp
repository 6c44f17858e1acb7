/*
 * Opens URLs and local files with GIO's default handler for their URI. An item is revealed by
 * calling the FileManager1 ShowItems method on the session bus, and when that fails its parent
 * folder is opened. Paths are made absolute and turned into file URIs first.
 */
#include "platform/gio_opener.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "platform/glib_handles.hpp"

namespace kel {
namespace {

constexpr int kFileManagerTimeoutMs = 5000;

// Success needs both a true return and no error set.
bool launch_default(const char* uri) {
  ErrorSlot error;
  return g_app_info_launch_default_for_uri(uri, nullptr, error.out()) && !error;
}

// The given path is kept unchanged when it cannot be made absolute.
std::string absolute_path(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

GCharPtr file_uri(const std::string& path) {
  GObjectPtr<GFile> file(g_file_new_for_path(absolute_path(path).c_str()));
  return GCharPtr(g_file_get_uri(file.get()));
}

bool show_in_file_manager(const char* uri) {
  ErrorSlot bus_error;
  // The call is synchronous: the caller waits up to kFileManagerTimeoutMs for a reply. No session
  // bus, or no file manager answering, gives false.
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, bus_error.out()));
  if (!bus) return false;
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  ErrorSlot call_error;
  GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, call_error.out()));
  return reply != nullptr;
}

}  // namespace

bool GioOpener::open_url(const std::string& url) {
  return launch_default(url.c_str());
}

bool GioOpener::open_path(const std::string& path) {
  if (path.empty()) return false;
  const GCharPtr uri = file_uri(path);
  return uri && launch_default(uri.get());
}

bool GioOpener::reveal_item(const std::string& path) {
  if (path.empty()) return false;
  const GCharPtr uri = file_uri(path);
  if (!uri) return false;
  if (show_in_file_manager(uri.get())) return true;
  // Example: /a/b/ keeps its trailing separator after normalizing, so its filename is empty;
  // stepping up once gives /a/b, and the folder opened is /a.
  std::filesystem::path item = std::filesystem::path(absolute_path(path)).lexically_normal();
  if (!item.has_filename()) item = item.parent_path();  // a trailing separator
  const std::filesystem::path parent = item.parent_path();
  return !parent.empty() && open_path(parent.string());
}

}  // namespace kel
