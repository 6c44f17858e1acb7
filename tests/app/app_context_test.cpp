/*
 * Tests the fixed application context, the command and event allow lists, the content security
 * policy, asset lookup and the MIME type chosen by extension.
 */
#include "app/app_context.hpp"

#include <gtest/gtest.h>

#include <string>

#include "app/asset_mime.hpp"
#include "app/commands.hpp"

namespace kel {
namespace {

TEST(AppContext, WindowAndIdentity) {
  const AppContext context = build_app_context({});
  EXPECT_EQ(context.identifier, "cn.marlowtek.kelvanto");
  EXPECT_EQ(context.version, "1.0.6");
  EXPECT_EQ(context.window.label, "main");
  EXPECT_EQ(context.window.width, 1320);
  EXPECT_EQ(context.window.height, 860);
  EXPECT_EQ(context.window.min_width, 1040);
  EXPECT_EQ(context.window.min_height, 660);
  EXPECT_FALSE(context.window.visible);
  EXPECT_EQ(context.window.background, "#FDF5F8");
  // The page is served from the app scheme at localhost, and the policy stored in the context
  // equals the one built on its own.
  EXPECT_EQ(page_url(context.window), "app://localhost/index.html");
  EXPECT_EQ(context.content_security_policy, content_security_policy());
}

TEST(Permissions, OnlyTheProgramsCommandsAndEvents) {
  const Permissions permissions;
  for (std::string_view name : kCommandNames) EXPECT_TRUE(permissions.allows_command(name)) << name;
  // Near misses are refused: a trailing space, a different case, a plugin-style name and names
  // outside the list, so command names must match exactly.
  for (const char* name : {"", "app_info ", "APP_INFO", "plugin:event|listen", "eval", "exit"}) {
    EXPECT_FALSE(permissions.allows_command(name)) << name;
  }
  for (const char* name :
       {"job:waiting", "job:file-start", "job:file-done", "job:finished", "job:cancelled",
        "job:error", "menu:add-files", "menu:add-folder", "menu:settings", "menu:check-update",
        "menu:about", "app:open-paths", "drag:enter", "drag:over", "drag:drop", "drag:leave"}) {
    EXPECT_TRUE(permissions.allows_event(name)) << name;
  }
  // "job:" alone is refused even though every job event starts with it, so events are not matched
  // by prefix.
  for (const char* name : {"menu:reload", "menu:zoom-in", "job:", "app:exit", ""}) {
    EXPECT_FALSE(permissions.allows_event(name)) << name;
  }
}

TEST(ContentSecurityPolicy, AllowsOnlyOwnFilesDataImagesAndTheAvatarHost) {
  const std::string policy = content_security_policy();
  EXPECT_NE(policy.find("default-src 'none'"), std::string::npos);
  EXPECT_NE(policy.find("script-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("style-src 'self';"), std::string::npos);
  EXPECT_NE(policy.find("img-src 'self' data: https://app.marlowtek.cn;"), std::string::npos);
  EXPECT_NE(policy.find("base-uri 'none'"), std::string::npos);
  EXPECT_NE(policy.find("form-action 'none'"), std::string::npos);
  for (const char* loose : {"unsafe-inline", "unsafe-eval", "*", "http:", "file:", "blob:"}) {
    EXPECT_EQ(policy.find(loose), std::string::npos) << loose;
  }
}

TEST(AssetTable, FindsExactPathsAndThePageForTheRoot) {
  static const unsigned char kBytes[] = {1, 2, 3};
  const EmbeddedAsset assets[] = {
      {"/index.html", "text/html", kBytes, 3, 10},
      {"/assets/index-A1.js", "text/javascript", kBytes, 3, 10},
  };
  EXPECT_EQ(find_asset(assets, "/index.html"), &assets[0]);
  // The root, written either as "/" or as an empty path, finds the page.
  EXPECT_EQ(find_asset(assets, "/"), &assets[0]);
  EXPECT_EQ(find_asset(assets, ""), &assets[0]);
  EXPECT_EQ(find_asset(assets, "/assets/index-A1.js"), &assets[1]);
  // Lookup is exact and case-sensitive: a trailing slash, "..", a missing leading slash or a
  // folder alone finds nothing.
  for (const char* missing : {"/assets/index-a1.js", "/assets/", "index.html", "/index.html/",
                              "/../index.html", "/assets/missing.css"}) {
    EXPECT_EQ(find_asset(assets, missing), nullptr) << missing;
  }
  // An empty table finds nothing, not even for the root.
  EXPECT_EQ(find_asset({}, "/"), nullptr);
}

TEST(AssetMime, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/assets/index-Ty9S-5Bd.js", "text/javascript"},
      {"/assets/index-BTll8kb2.css", "text/css"},
      {"/assets/avatar-B0swZapO.png", "image/png"},
      {"/assets/LOGO.PNG", "image/png"},
      {"/assets/icon.svg", "image/svg+xml"},
      {"/assets/photo.jpeg", "image/jpeg"},
      {"/assets/font.woff2", "font/woff2"},
      {"/assets/data.bin", "application/octet-stream"},
      {"/assets/.hidden", "application/octet-stream"},
      {"/assets/noext", "application/octet-stream"},
      {"/a.b/noext", "application/octet-stream"},
  };
  // Extensions match regardless of case, as LOGO.PNG shows; a bare dot-file, a name with no
  // extension, or a dot only in a folder name gets application/octet-stream.
  for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type_for_path(path), mime) << path;
}

}  // namespace
}  // namespace kel
