// Outputs and settings.json are written whole or not at all: through an unnamed file where the
// file system has them, and through a hidden named one where it has not (forced here).
#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Builds the byte vector that test::read_file results are compared against.
Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

// Comparing this whole set with the expected names proves that no staging file remains beside the
// output.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The 07777 mask keeps only the permission and special bits, dropping the file-type bits. A failed
// stat is recorded but does not stop the test.
unsigned mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Every TEST_P below runs once per Staging value, so the forced named path gets the same checks as
// the unnamed one.
class AtomicWrite : public ::testing::TestWithParam<Staging> {
 protected:
  test::TempDir dir;
};

TEST_P(AtomicWrite, WritesANewFileThenReplacesItKeepingItsMode) {
  const std::string path = dir.file("out.png");
  ASSERT_TRUE(write_file_atomically(path, bytes_of("first"), Durability::Normal, GetParam()).ok());
  EXPECT_EQ(test::read_file(path), bytes_of("first"));
  ::chmod(path.c_str(), 0604);

  // The replacement keeps 0604, the mode set on the file it replaced, and this write goes through
  // the Synced path.
  ASSERT_TRUE(write_file_atomically(path, bytes_of("second"), Durability::Synced, GetParam()).ok());
  EXPECT_EQ(test::read_file(path), bytes_of("second"));
  EXPECT_EQ(mode_of(path), 0604u);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"out.png"});
}

TEST_P(AtomicWrite, CopiesOverAnOldFile) {
  const std::string from = dir.file("in.jpg");
  const std::string to = dir.file("out.jpg");
  test::write_file(from, std::string(200000, 'x'));
  test::write_file(to, std::string_view("old"));
  // The source is handed over as an open descriptor, not a path; the assertion checks that the
  // open succeeded.
  const UniqueFd source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(source);
  ASSERT_TRUE(copy_file_atomically(source, to, GetParam()).ok());
  EXPECT_EQ(test::read_file(to), test::read_file(from));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"in.jpg", "out.jpg"}));
}

TEST_P(AtomicWrite, AFailedWriteLeavesNothingBehind) {
  // A folder in the way cannot be replaced; a missing folder cannot be written into.
  fs::create_directory(dir.path() / "taken");
  const Status over_folder =
      write_file_atomically(dir.file("taken"), bytes_of("x"), Durability::Normal, GetParam());
  ASSERT_FALSE(over_folder.ok());
  // Errors carry the system message and errno: 21 for a directory and 2 below for a missing path.
  EXPECT_EQ(over_folder.error(), "Is a directory (os error 21)");
  const Status into_missing = write_file_atomically(dir.file("missing/out.png"), bytes_of("x"),
                                                    Durability::Normal, GetParam());
  ASSERT_FALSE(into_missing.ok());
  EXPECT_EQ(into_missing.error(), "No such file or directory (os error 2)");
  // Only the folder remains and it is still empty, so neither failure left a staging file in the
  // target folder or inside the folder in the way.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"taken"});
  EXPECT_TRUE(fs::is_empty(dir.path() / "taken"));
}

INSTANTIATE_TEST_SUITE_P(Stagings, AtomicWrite, ::testing::Values(Staging::Unnamed, Staging::Named),
                         [](const auto& info) {
                           // Gives readable names to the two instantiations.
                           return info.param == Staging::Unnamed ? "Unnamed" : "NamedFallback";
                         });

bool has_unnamed_files(const fs::path& folder) {
  // Probes for O_TMPFILE support by opening an unnamed file in the folder; any failure counts as
  // no support.
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A writer killed at any moment leaves no hidden partial file: its bytes take no name before they
// are complete, and then only the final one.
TEST(AtomicWriteKilled, LeavesNoTemporaryFile) {
  test::TempDir dir;
  // The no-leftover guarantee rests on unnamed staging, so the test runs only where the folder can
  // hold such a file.
  if (!has_unnamed_files(dir.path())) {
    GTEST_SKIP() << "the file system of " << dir.path() << " has no unnamed files (O_TMPFILE)";
  }
  // 8 MiB (8 << 20 bytes) per file gives the kill a wide window to land inside a write.
  const Bytes bytes(8 << 20, 0x5a);
  // The fixed seed makes the kill delays repeat from run to run.
  std::mt19937 random(11);
  for (int trial = 0; trial < 5; ++trial) {
    // A separate prefix per trial keeps one trial's files from being mistaken for another's.
    const std::string prefix = dir.file("out-" + std::to_string(trial) + "-");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child writes prefix0, prefix1 and so on with default arguments, and it never returns;
      // only SIGKILL ends it.
      for (int i = 0;; ++i) {
        [[maybe_unused]] Status s = write_file_atomically(prefix + std::to_string(i), bytes);
      }
    }
    // Killed a little into its second file, once the first is in place.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 200 microseconds, for up to 30 seconds, until the first file has its final name.
    while (!fs::exists(prefix + "0") && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // A random delay of 0 to 2999 microseconds moves the kill point around within the next write.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 3000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Without this check, a writer that produced nothing would pass the scan below with nothing to
    // inspect.
    ASSERT_TRUE(fs::exists(prefix + "0")) << "the writer wrote nothing";
  }
  // Any name left must be visible and full length, so each cut write either appeared whole or left
  // nothing.
  for (const std::string& name : names_in(dir.path())) {
    EXPECT_FALSE(name.starts_with(".")) << name << " was left behind";
    EXPECT_EQ(fs::file_size(dir.path() / name), bytes.size()) << name << " is partial";
  }
}

}  // namespace
}  // namespace kel
