#pragma once
// The fixed configuration the shell starts with: the product's identity, the window `main`, what
// the page may call and receive, and the front end's built files. Decided when the program is
// built; nothing of it is read at run time.
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "app/identity.hpp"

namespace kel {

// One built front-end file, stored brotli-compressed in the program.
struct EmbeddedAsset {
  std::string_view path;  // absolute: "/index.html", "/assets/..."
  std::string_view mime;
  const unsigned char* data = nullptr;
  std::size_t size = 0;           // stored (compressed) bytes
  std::size_t original_size = 0;  // content bytes
};
using AssetTable = std::span<const EmbeddedAsset>;

// The page's origin: a scheme of the program's own, so nothing outside the program's files is
// ever "self" to the page.
inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppHost = "localhost";
// The about box shows the author's picture from here.
inline constexpr std::string_view kAvatarOrigin = "https://app.marlowtek.cn";

// The window cannot be made smaller, and a saved smaller size is not put back.
inline constexpr int kMainWindowMinWidth = 1040;
inline constexpr int kMainWindowMinHeight = 660;

struct WindowConfig {
  std::string_view label = "main";
  std::string_view page = "/index.html";
  std::string_view title = "Kelvanto 墨简";
  int width = 1320;
  int height = 860;
  int min_width = kMainWindowMinWidth;
  int min_height = kMainWindowMinHeight;
  std::string_view background = "#FDF5F8";
  bool visible = false;  // setup shows it when it has finished
  bool file_drop = true;
};

// What the page may use of the shell: the program's commands and the events it is sent.
struct Permissions {
  bool allows_command(std::string_view name) const;
  bool allows_event(std::string_view name) const;
};

struct AppContext {
  std::string_view product_name = identity::kProductName;
  std::string_view version = identity::kVersion;
  std::string_view identifier = identity::kIdentifier;
  std::string_view package_name = identity::kPackageName;
  WindowConfig window;
  Permissions permissions;
  AssetTable assets;
  // The program's icon: its drawing and renderings by their path in an icon theme.
  AssetTable icons;
  std::string content_security_policy;
};

// Pure; `assets` (the front end) and `icons` are the tables compiled into the program.
AppContext build_app_context(AssetTable assets, AssetTable icons = {});

// "app://localhost/index.html"
std::string page_url(const WindowConfig& window);

// Only the page's own files, data: pictures and the avatar host; no inline or evaluated script,
// no plug-ins, no forms, no framing.
std::string content_security_policy(std::string_view avatar_origin = kAvatarOrigin);

// The entry for a request path ("/" and "" ask for the page); nullptr when there is none.
const EmbeddedAsset* find_asset(AssetTable assets, std::string_view request_path,
                                std::string_view page = "/index.html");

}  // namespace kel
