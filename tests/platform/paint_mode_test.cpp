/*
 * Checks that a DRI folder decides the paint mode. has_render_node reports whether the folder
 * holds a render node. apply_paint_mode returns true and sets hardware acceleration to never only
 * when there is none; otherwise it leaves WebKit's default. Each case builds its own folder in a
 * fresh temporary directory.
 */
#include "platform/paint_mode.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/glib_handles.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

// Compositing stays WebKit's choice with a graphics processor and is off without one.
TEST(PaintMode, CompositingIsOffOnlyWithoutARenderNode) {
  struct Case {
    const char* what;
    bool folder;
    std::vector<const char*> entries;
    bool gpu;
  };
  const Case cases[] = {
      {"no folder", false, {}, false},
      {"an empty folder", true, {}, false},
      {"a display card only", true, {"card0", "by-path"}, false},
      {"a render node", true, {"card0", "renderD128"}, true},
      {"a second render node", true, {"renderD129"}, true},
  };
  const GObjectPtr<WebKitSettings> defaults(webkit_settings_new());
  // Read from fresh settings, so the check holds whatever default this WebKit ships.
  const auto default_policy = webkit_settings_get_hardware_acceleration_policy(defaults.get());
  // Were the default already never, the cases with and without a render node could not be told
  // apart.
  ASSERT_NE(default_policy, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  for (const Case& c : cases) {
    test::TempDir dir;
    const std::filesystem::path dri = dir.path() / "dri";
    if (c.folder) std::filesystem::create_directories(dri);
    // Entries are empty files: renderD128 or renderD129 marks a render node, while card0 and
    // by-path do not.
    for (const char* entry : c.entries) test::write_file((dri / entry).string(), "");
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.what;
    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    EXPECT_EQ(apply_paint_mode(settings.get(), dri), !c.gpu) << c.what;
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings.get()),
              c.gpu ? default_policy : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        << c.what;
  }
}

}  // namespace
}  // namespace kel
