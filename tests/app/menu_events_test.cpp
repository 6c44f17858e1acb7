/*
 * Tests how MenuEvents dispatches menu item ids: some are forwarded to the page as "menu:<id>"
 * events with a null payload, some act on the window, zoom ids scale the zoom kept in AppState by
 * 1.1 per step within 0.5 to 3.0 and pass it to the window, and sponsor opens kSponsorUrl. Ids
 * must match exactly.
 */
#include "app/menu_events.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app_fakes.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using nlohmann::json;

class MenuEventsTest : public ::testing::Test {
 protected:
  // state is declared before menu, so it is loaded before menu takes a reference to it.
  MenuEventsTest()
      : state(load_app_state(dir.path() / "settings.json")), menu(*state, events, opener, window) {}

  double zoom() { return state->zoom.copy(); }

  test::TempDir dir;
  std::unique_ptr<AppState> state;
  test::RecordingEvents events;
  test::FakeOpener opener;
  test::RecordingWindow window;
  MenuEvents menu;
};

TEST_F(MenuEventsTest, ForwardedItemsEmitTheirEventWithNull) {
  for (const char* id : {"add-files", "add-folder", "settings", "check-update", "about"}) {
    menu.on_menu_event(id);
  }
  ASSERT_EQ(events.events.size(), 5u);
  EXPECT_EQ(events.events[0].first, "menu:add-files");
  EXPECT_EQ(events.events[1].first, "menu:add-folder");
  EXPECT_EQ(events.events[2].first, "menu:settings");
  EXPECT_EQ(events.events[3].first, "menu:check-update");
  EXPECT_EQ(events.events[4].first, "menu:about");
  for (const auto& [name, payload] : events.events) EXPECT_TRUE(payload.is_null()) << name;
  EXPECT_TRUE(window.calls.empty());
}

TEST_F(MenuEventsTest, WindowItemsActOnTheWindow) {
  menu.on_menu_event("reload");
  menu.on_menu_event("devtools");
  menu.on_menu_event("devtools");
  menu.on_menu_event("fullscreen");
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"reload", "devtools", "devtools", "fullscreen"}));
  EXPECT_TRUE(events.events.empty());
}

// 1.1^11 is about 2.85, still below 3; 1.1^12 is about 3.14 and is clamped to 3.0. Every press
// still sets the window zoom, giving 15 entries.
TEST_F(MenuEventsTest, ZoomInStopsAtThreeAfterTwelveSteps) {
  for (int press = 1; press <= 15; ++press) {
    menu.on_menu_event("zoom-in");
    if (press < 12) {
      EXPECT_LT(zoom(), 3.0) << press;
    } else {
      EXPECT_EQ(zoom(), 3.0) << press;
    }
  }
  EXPECT_DOUBLE_EQ(window.zooms[0], 1.1);
  // Exact equality: the second step multiplies the first result by 1.1.
  EXPECT_EQ(window.zooms[1], 1.1 * 1.1);
  EXPECT_EQ(window.zooms.back(), 3.0);
  EXPECT_EQ(window.zooms.size(), 15u);
}

TEST_F(MenuEventsTest, ZoomOutStopsAtHalfAfterEightStepsAndUndoesZoomIn) {
  menu.on_menu_event("zoom-out");
  EXPECT_EQ(zoom(), 1.0 / 1.1);
  menu.on_menu_event("zoom-in");
  EXPECT_EQ(zoom(), 1.0);
  for (int press = 1; press <= 8; ++press) menu.on_menu_event("zoom-out");
  // From 1.0, 1.1^-7 is about 0.51 and 1.1^-8 about 0.47, so the eighth press clamps to 0.5.
  EXPECT_EQ(zoom(), 0.5);
  menu.on_menu_event("zoom-reset");
  EXPECT_EQ(zoom(), 1.0);
  EXPECT_EQ(window.zooms.back(), 1.0);
}

TEST_F(MenuEventsTest, SponsorOpensTheSponsorPage) {
  menu.on_menu_event("sponsor");
  ASSERT_EQ(opener.calls.size(), 1u);
  EXPECT_EQ(opener.calls[0],
            (std::pair<std::string, std::string>{"url", std::string(kSponsorUrl)}));
}

TEST_F(MenuEventsTest, UnknownIdsAndPrefixesDoNothing) {
  // Near misses in letter case, spacing or prefix are ignored, as are ids no case handles.
  for (const char* id : {"", "zoom", "add-file", "about ", "About", "quit", "copy", "menu:about"}) {
    menu.on_menu_event(id);
  }
  EXPECT_TRUE(events.events.empty());
  EXPECT_TRUE(window.calls.empty());
  EXPECT_TRUE(window.zooms.empty());
  EXPECT_TRUE(opener.calls.empty());
  EXPECT_EQ(zoom(), 1.0);
}

}  // namespace
}  // namespace kel
