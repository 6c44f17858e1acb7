/*
 * Tests how command-line arguments become paths to open. filter_incoming_paths trims spaces and
 * quotes, drops anything starting with '-', resolves relative names against the working folder,
 * follows links, keeps existing folders and files whose extension is an accepted image type in any
 * letter case, and removes duplicates after normalising. IncomingPaths holds kept paths until
 * attach gives it the AppState, then adds them to pending_paths until take_pending marks the
 * frontend ready; after that each batch goes out as one app:open-paths event. Once attached,
 * handle presents the window when it keeps something.
 */
#include "app/incoming_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/app_state.hpp"
#include "app_fakes.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Paths = std::vector<std::string>;

class IncomingPathsTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so dir exists before the body fills it and events
  // exists before incoming takes it.
  IncomingPathsTest() : incoming(events) {
    fs::create_directory(dir.path() / "folder");
    fs::create_directory(dir.path() / "folder.jpg");
    // The content is not an image: only the extension decides.
    test::write_file(file("a.jpg"), std::string_view("not checked"));
    test::write_file(file("b.WebP"), std::string_view("x"));
    test::write_file(file("notes.txt"), std::string_view("x"));
    test::write_file(file("noext"), std::string_view("x"));
    // Counts presentations so tests can tell when and how often the window was brought forward.
    incoming.set_window_presenter([this] { ++presented; });
  }

  std::string file(const char* name) const { return dir.file(name); }

  test::TempDir dir;
  test::RecordingEvents events;
  IncomingPaths incoming;
  int presented = 0;
};

TEST_F(IncomingPathsTest, FilterKeepsFoldersAndAcceptedImagesOnly) {
  struct Case {
    std::string argument;
    std::optional<std::string> kept;
  };
  const Case cases[] = {
      {file("folder"), file("folder")},
      {file("folder.jpg"), file("folder.jpg")},
      {file("a.jpg"), file("a.jpg")},
      {file("b.WebP"), file("b.WebP")},
      {std::string("  \"") + file("a.jpg") + "\"  ", file("a.jpg")},
      {std::string("\"\"") + file("a.jpg") + "\"", file("a.jpg")},
      {std::string("\u3000") + file("a.jpg") + "\" \t", file("a.jpg")},
      {file("notes.txt"), std::nullopt},
      {file("noext"), std::nullopt},
      {file("missing.jpg"), std::nullopt},
      {std::string("-") + file("a.jpg"), std::nullopt},
      {"--flag", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\"\"", std::nullopt},
      {"\" -x\"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The working folder does not exist, so only absolute arguments can be kept here.
    const Paths kept = filter_incoming_paths({c.argument}, "/nonexistent-working-folder");
    EXPECT_EQ(kept, c.kept ? Paths{*c.kept} : Paths{}) << "[" << c.argument << "]";
  }
}

TEST_F(IncomingPathsTest, LinksAreFollowed) {
  fs::create_symlink(file("a.jpg"), file("link.jpg"));
  // The dangling link fails the existence check and is dropped; kept links are reported under
  // their own names, not their targets.
  fs::create_symlink(file("missing.jpg"), file("dangling.jpg"));
  fs::create_symlink(file("folder"), file("folder-link"));
  EXPECT_EQ(
      filter_incoming_paths({file("link.jpg"), file("dangling.jpg"), file("folder-link")}, {}),
      (Paths{file("link.jpg"), file("folder-link")}));
}

TEST_F(IncomingPathsTest, RelativePathsAreResolvedAgainstTheWorkingFolder) {
  EXPECT_EQ(filter_incoming_paths({"a.jpg", "folder", "notes.txt"}, dir.path()),
            (Paths{(dir.path() / "a.jpg").string(), (dir.path() / "folder").string()}));
  // Resolved against the subfolder, a.jpg names no existing file.
  EXPECT_TRUE(filter_incoming_paths({"a.jpg"}, dir.path() / "folder").empty());
}

TEST_F(IncomingPathsTest, DuplicatesKeepTheFirstOccurrence) {
  // Each later spelling normalises to a path already kept, so only the first file and the first
  // folder remain.
  const Paths kept =
      filter_incoming_paths({file("a.jpg"), "./a.jpg", dir.path().string() + "//a.jpg",
                             file("folder"), file("folder") + "/", "folder/../a.jpg"},
                            dir.path());
  EXPECT_EQ(kept, (Paths{file("a.jpg"), file("folder")}));
}

TEST_F(IncomingPathsTest, EarlyPathsComeFirstAndThePendingListIsTakenOnce) {
  auto state = load_app_state(dir.path() / "settings.json");

  incoming.handle({file("b.WebP"), "-x"}, {});  // a later start before setup
  incoming.handle({file("notes.txt")}, {});
  EXPECT_EQ(presented, 0);

  // The b.WebP kept before attach ends up ahead of the paths handled after it.
  incoming.attach(*state);
  incoming.handle({file("a.jpg"), file("folder")}, {});  // the command line in setup
  EXPECT_EQ(presented, 1);
  EXPECT_TRUE(events.events.empty());
  EXPECT_EQ(state->pending_paths.copy(), (Paths{file("b.WebP"), file("a.jpg"), file("folder")}));

  // Taking the list empties it and marks the frontend ready, so a second take yields nothing.
  EXPECT_EQ(incoming.take_pending(), (Paths{file("b.WebP"), file("a.jpg"), file("folder")}));
  EXPECT_TRUE(state->frontend_ready.copy());
  EXPECT_TRUE(incoming.take_pending().empty());

  // With the frontend ready, paths go straight out as one event and pending_paths stays empty.
  incoming.handle({file("a.jpg"), file("b.WebP")}, {});
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].first, "app:open-paths");
  EXPECT_EQ(events.events[0].second, json(Paths{file("a.jpg"), file("b.WebP")}));
  EXPECT_TRUE(state->pending_paths.copy().empty());
  EXPECT_EQ(presented, 2);
}

TEST_F(IncomingPathsTest, NothingUsableShowsAndSendsNothing) {
  auto state = load_app_state(dir.path() / "settings.json");
  incoming.attach(*state);
  incoming.handle({}, {});
  incoming.handle({file("notes.txt"), "-v"}, {});
  EXPECT_EQ(presented, 0);
  EXPECT_TRUE(state->pending_paths.copy().empty());
}

TEST_F(IncomingPathsTest, SecondInstanceBringsTheWindowForwardAndDropsItsProgramPath) {
  auto state = load_app_state(dir.path() / "settings.json");
  incoming.attach(*state);
  incoming.take_pending();

  // The first argument is the program path and is dropped; with nothing else left the window is
  // still presented, but no event is sent.
  incoming.on_second_instance({"/usr/bin/kelvanto"}, dir.path());
  EXPECT_EQ(presented, 1);
  EXPECT_TRUE(events.events.empty());

  // Even a program path that names an accepted image is not a path to open.
  incoming.on_second_instance({file("a.jpg"), "b.WebP", "folder"}, dir.path());
  // One call with usable paths raises the count by two.
  EXPECT_EQ(presented, 3);
  ASSERT_EQ(events.events.size(), 1u);
  EXPECT_EQ(events.events[0].second,
            json(Paths{(dir.path() / "b.WebP").string(), (dir.path() / "folder").string()}));
}

TEST_F(IncomingPathsTest, TakingBeforeTheStateExistsGivesNothing) {
  EXPECT_TRUE(incoming.take_pending().empty());
}

}  // namespace
}  // namespace kel
