/*
 * Checks XdgKnownFolders against a user-dirs.dirs in a temporary config folder. pictures comes
 * from that file with $HOME expanded. documents has no entry and no default, so it is absent. home
 * falls back from HOME to USERPROFILE to ".".
 */
#include "platform/xdg_folders.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "support/test_support.hpp"

namespace kel {
namespace {

// GLib reads the user directories once per process, so each check runs in a fresh one.
int check_folders(const std::string& home, const std::string& config) {
  XdgKnownFolders folders;
  int failures = 0;
  auto expect = [&](const std::optional<std::string>& got, const std::optional<std::string>& want,
                    const char* what) {
    // Mismatches are printed and counted instead of asserted, since the exit code is the child's
    // only result.
    if (got == want) return;
    std::fprintf(stderr, "%s: got [%s], want [%s]\n", what, got.value_or("<none>").c_str(),
                 want.value_or("<none>").c_str());
    ++failures;
  };
  expect(folders.pictures(), home + "/Bilder", "pictures");
  expect(folders.documents(), std::nullopt, "documents");
  expect(folders.config_dir(), config, "config");
  expect(folders.home(), home, "home");
  // Each home() call is expected to see the environment as it stands at that moment.
  unsetenv("HOME");
  setenv("USERPROFILE", "/profile", 1);
  expect(folders.home(), std::string("/profile"), "home from USERPROFILE");
  unsetenv("USERPROFILE");
  expect(folders.home(), std::string("."), "home without either");
  return failures;
}

TEST(XdgKnownFolders, UserDirectoriesWithoutDefaults) {
  // This style re-runs the test binary for the child, so GLib starts there without having read any
  // user directories.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  const std::string home = dir.path().string();
  const std::string config = home + "/config";
  std::filesystem::create_directory(config);
  test::write_file(config + "/user-dirs.dirs",
                   std::string_view("# written by the test\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n"));
  // Set before EXPECT_EXIT; the re-run child repeats these steps and inherits nothing else.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // The exit code is the failure count, so ExitedWithCode(0) passes only when every check matched;
  // the empty pattern asks nothing of stderr.
  EXPECT_EXIT(
      {
        const int failures = check_folders(home, config);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);  // exit() skips the folder's own clean-up
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kel
