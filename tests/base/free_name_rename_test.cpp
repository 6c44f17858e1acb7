/*
 * Checks rename_to_free_name, which moves a file to its own name plus a suffix, or to that name
 * plus ".1", ".2" and so on when taken, and returns the new path. The cases show that it takes the
 * lowest free candidate and never overwrites an existing one. It fails with the errno 17 text once
 * the numbered tries run out.
 */
#include "base/free_name_rename.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

std::string text_of(const fs::path& path) {
  const auto bytes = test::read_file(path.string());
  return std::string(bytes.begin(), bytes.end());
}

TEST(RenameToFreeName, TakesTheFirstFreeNameAndNeverReplacesAFile) {
  struct Case {
    std::vector<std::string> taken;
    std::string expected;
  };
  const Case cases[] = {
      {{}, "a.json.bad"},
      {{"a.json.bad"}, "a.json.bad.1"},
      {{"a.json.bad", "a.json.bad.1", "a.json.bad.2"}, "a.json.bad.3"},
      {{"a.json.bad.1"}, "a.json.bad"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "a.json";
    test::write_file(path.string(), std::string_view("kept"));
    // Each taken file holds its own name, so the check below proves that none was overwritten.
    for (const std::string& name : c.taken) test::write_file(dir.file(name), name);

    const Result<std::string> moved = rename_to_free_name(path.string(), ".bad", 5);
    ASSERT_TRUE(moved.ok()) << moved.error();
    EXPECT_EQ(*moved, (dir.path() / c.expected).string());
    EXPECT_EQ(text_of(*moved), "kept");
    EXPECT_FALSE(fs::exists(path));
    for (const std::string& name : c.taken) EXPECT_EQ(text_of(dir.path() / name), name);
  }
}

TEST(RenameToFreeName, FailsAndLeavesEveryFileWhenNoNameIsFree) {
  test::TempDir dir;
  const fs::path path = dir.path() / "a.json";
  test::write_file(path.string(), std::string_view("kept"));
  const std::vector<std::string> taken = {"a.json.bad", "a.json.bad.1", "a.json.bad.2"};
  for (const std::string& name : taken) test::write_file(dir.file(name), name);

  // With a limit of 2 the candidates end at ".bad.2"; all of them are taken here, so the rename
  // fails and every file stays.
  const Result<std::string> moved = rename_to_free_name(path.string(), ".bad", 2);
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(moved.error().find("os error 17"), std::string::npos) << moved.error();
  EXPECT_EQ(text_of(path), "kept");
  for (const std::string& name : taken) EXPECT_EQ(text_of(dir.path() / name), name);

  // A name the folder cannot hold: the file stays where it is.
  const fs::path longest = dir.path() / std::string(253, 'x');
  test::write_file(longest.string(), std::string_view("kept"));
  const Result<std::string> too_long = rename_to_free_name(longest.string(), ".bad", 2);
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(text_of(longest), "kept");
}

}  // namespace
}  // namespace kel
