/*
 * Exercises window-bounds persistence through three plain functions and a WindowBoundsKeeper wired
 * to fakes. bounds_to_restore reads the settings' "window" entry and returns size and position
 * separately, bounds_to_store turns a physical measurement into logical units, and window_pixels
 * rounds to whole pixels. The fixture gives the keeper two lambdas that read its own window and
 * now fields, so a test steers measurement and time by assigning them. Saving shows up as the
 * settings file appearing, and measuring shows up as a counter rising.
 */
#include "app/window_bounds.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "app/app_state.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(BoundsToRestore, AppliesSizeOnlyWithinTheLimitsAndPositionOnlyWhenComplete) {
  using Size = std::optional<std::pair<double, double>>;
  // nullopt in size or position means that part must not be restored.
  struct Case {
    json settings;
    Size size;
    Size position;
  };
  const Case cases[] = {
      {{{"window", {{"x", 10}, {"y", -20}, {"width", 1040}, {"height", 660}}}},
       std::pair{1040.0, 660.0},
       std::pair{10.0, -20.0}},
      {{{"window", {{"x", 10.5}, {"y", 20}, {"width", 1039.5}, {"height", 700}}}},
       std::nullopt,
       std::pair{10.5, 20.0}},
      {{{"window", {{"width", 1500.25}, {"height", 659.9}}}}, std::nullopt, std::nullopt},
      {{{"window", {{"x", 5}, {"width", 1200}, {"height", 800}}}},
       std::pair{1200.0, 800.0},
       std::nullopt},
      {{{"window", {{"x", 5}, {"y", "6"}, {"width", "1200"}, {"height", 800}}}},
       std::nullopt,
       std::nullopt},
      {{{"window", {{"x", -40000}, {"y", 90000}}}}, std::nullopt, std::pair{-40000.0, 90000.0}},
      {{{"window", json::array({1, 2, 3, 4})}}, std::nullopt, std::nullopt},
      {{{"window", nullptr}}, std::nullopt, std::nullopt},
      {json::object(), std::nullopt, std::nullopt},
      {json::array(), std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const BoundsRestore restore = bounds_to_restore(c.settings);
    // The loop has no other label, so the dumped settings identify the failing case.
    EXPECT_EQ(restore.size, c.size) << c.settings.dump();
    EXPECT_EQ(restore.position, c.position) << c.settings.dump();
  }
}

TEST(BoundsToStore, DividesByTheScaleAndKeepsFractions) {
  // Arguments run minimised, scale, x, y, width, height; at scale 1.5, 300 becomes 200 and 1980
  // becomes 1320.
  const auto at_150 = bounds_to_store({false, 1.5, 300, 150, 1980, 1290});
  ASSERT_TRUE(at_150);
  EXPECT_EQ(at_150->x, 200);
  EXPECT_EQ(at_150->y, 100);
  EXPECT_EQ(at_150->width, 1320);
  EXPECT_EQ(at_150->height, 860);

  // No rounding is applied: -9 / 1.25 is -7.2 and 1041 / 1.25 is 832.8.
  const auto fractional = bounds_to_store({false, 1.25, -9, 7, 1041, 661});
  ASSERT_TRUE(fractional);
  EXPECT_DOUBLE_EQ(fractional->x, -7.2);
  EXPECT_DOUBLE_EQ(fractional->y, 5.6);
  EXPECT_DOUBLE_EQ(fractional->width, 832.8);

  // A minimised window stores nothing, and a scale of zero gives nothing rather than a division by
  // zero.
  EXPECT_FALSE(bounds_to_store({true, 1.0, 0, 0, 1320, 860}));
  EXPECT_FALSE(bounds_to_store({false, 0.0, 0, 0, 1320, 860}));
}

TEST(WindowPixels, RoundsHalfAwayFromZeroAndStaysRepresentable) {
  EXPECT_EQ(window_pixels(1040.5), 1041);
  EXPECT_EQ(window_pixels(-10.5), -11);
  EXPECT_EQ(window_pixels(659.49), 659);
  // Magnitudes past 2^24 clamp to plus or minus 16777216, so even 1e300 yields an int.
  EXPECT_EQ(window_pixels(1e300), 1 << 24);
  EXPECT_EQ(window_pixels(-1e300), -(1 << 24));
}

class WindowBoundsKeeperTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so everything the keeper binds exists before keeper,
  // which is declared last.
  WindowBoundsKeeperTest()
      : state(load_app_state(dir.path() / "settings.json")),
        keeper(
            *state,
            [this]() -> std::optional<WindowMeasure> {
              // Lets a test tell a measurement apart from a save.
              ++measured;
              // Read at call time; resetting window makes the keeper see no window.
              return window;
            },
            [this] { return now; }) {}

  void advance(milliseconds step) { now += step; }
  // The file exists only once the state has been saved.
  bool saved_file() const { return fs::exists(dir.path() / "settings.json"); }
  // Reads the in-memory settings and gives null json when there is no window entry.
  json stored_window() { return settings_snapshot(*state).value("window", json()); }
  // The flag starts false, so a later true shows that the keeper cancelled the job.
  void raise_job() {
    cancel = std::make_shared<std::atomic<bool>>(false);
    state->register_job(RunningJob{"job-1", cancel, nullptr});
  }

  test::TempDir dir;
  std::unique_ptr<AppState> state;
  std::optional<WindowMeasure> window = WindowMeasure{false, 1.0, 100, 50, 1320, 860};
  // Starting an hour past the clock's zero leaves room for a test to step back ten seconds.
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1);
  int measured = 0;
  CancelFlag cancel;
  WindowBoundsKeeper keeper;
};

TEST_F(WindowBoundsKeeperTest, FirstMappingAndUnchangedNotificationsSaveNothing) {
  // The first notification only sets a baseline, and the same rectangle repeated a second later is
  // no change.
  keeper.on_configure({100, 50, 1320, 860});
  advance(milliseconds(1000));
  keeper.on_configure({100, 50, 1320, 860});
  EXPECT_EQ(measured, 0);
  EXPECT_FALSE(saved_file());

  // The notification says x is 120 but x 100 is stored, because the saved bounds come from the
  // measure callback.
  keeper.on_configure({120, 50, 1320, 860});
  EXPECT_EQ(measured, 1);
  EXPECT_TRUE(saved_file());
  EXPECT_EQ(stored_window(),
            json({{"height", 860.0}, {"width", 1320.0}, {"x", 100.0}, {"y", 50.0}}));
}

TEST_F(WindowBoundsKeeperTest, ADragSavesOncePerIntervalAtTheFirstEventAfterIt) {
  // A baseline of x -1 makes the first loop event, at x 0, a change.
  keeper.on_configure({-1, 0, 1320, 860});
  advance(milliseconds(1000));
  // Two seconds of moves, one every 16 ms: from 0 to 2000 ms.
  for (int i = 0; i <= 125; ++i) {
    // 25 steps of 16 ms are exactly 400 ms, so the events at i = 0, 25, 50, 75, 100 and 125 are
    // due.
    keeper.on_configure({i, 0, 1320, 860});
    advance(milliseconds(16));
  }
  // At 0, 400, 800, 1200, 1600 and 2000 ms.
  EXPECT_EQ(measured, 6);
}

TEST_F(WindowBoundsKeeperTest, MinimisedWindowStoresNothingButTheIntervalStillCounts) {
  keeper.on_configure({0, 0, 1320, 860});
  window->minimised = true;
  keeper.on_configure({0, 0, 1400, 900});
  EXPECT_EQ(measured, 1);
  EXPECT_FALSE(saved_file());

  window->minimised = false;
  // After 399 ms a change still waits, so the skipped save started the interval.
  advance(milliseconds(399));
  keeper.on_configure({0, 0, 1500, 900});
  EXPECT_EQ(measured, 1);
  advance(milliseconds(1));
  keeper.on_configure({0, 0, 1510, 900});
  EXPECT_EQ(measured, 2);
  EXPECT_TRUE(saved_file());
}

TEST_F(WindowBoundsKeeperTest, AClockGoingBackwardsCountsAsNoTimeElapsed) {
  keeper.on_configure({0, 0, 1320, 860});
  keeper.on_configure({1, 0, 1320, 860});
  // Ten seconds backwards counts as zero elapsed time, so the interval opened by the previous
  // change is still running.
  now -= std::chrono::seconds(10);
  keeper.on_configure({2, 0, 1320, 860});
  EXPECT_EQ(measured, 1);
}

TEST_F(WindowBoundsKeeperTest, CloseRequestSavesAtOnceThenRaisesTheJob) {
  raise_job();
  keeper.on_configure({0, 0, 1320, 860});
  keeper.on_configure({5, 0, 1320, 860});
  advance(milliseconds(10));
  // A move after the last save shows that the close takes a fresh measurement.
  window->x = 77;
  keeper.on_close_requested();
  EXPECT_EQ(measured, 2);
  EXPECT_EQ(stored_window()["x"], 77.0);
  EXPECT_TRUE(cancel->load());
  // The close neither read nor moved the interval.
  advance(milliseconds(390));
  keeper.on_configure({6, 0, 1320, 860});
  EXPECT_EQ(measured, 3);
}

TEST_F(WindowBoundsKeeperTest, ExitRequestWithoutAWindowOnlyRaisesTheJob) {
  raise_job();
  // With no measurement there is nothing to store, yet the job is still cancelled.
  window.reset();
  keeper.on_exit_requested();
  EXPECT_TRUE(cancel->load());
  EXPECT_FALSE(saved_file());
}

}  // namespace
}  // namespace kel
