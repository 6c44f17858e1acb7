/*
 * Checks GioOpener against a private desktop built in a temporary folder. TestDesktop installs a
 * shell script as the default handler for https links, folders and text files, then points HOME
 * and the XDG folders at that setup, so each launch appends its argument to calls.txt.
 * open_everything asks the opener for a URL, a file, a revealed item and an empty path, then waits
 * for exactly three recorded launches and matches them against the targets. The whole run happens
 * inside a death-test child, so the environment changes never reach the main test process.
 */
#include "platform/gio_opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// A desktop whose default handler for web addresses, folders and text files is a script that
// writes down what it was asked to open.
struct TestDesktop {
  explicit TestDesktop(const fs::path& root) : calls(root / "calls.txt") {
    const fs::path apps = root / "data" / "applications";
    fs::create_directories(apps);
    fs::create_directories(root / "config");
    const fs::path handler = root / "handler.sh";
    // The script appends its first argument as one line, so the test reads one line per launch.
    test::write_file(handler.string(),
                     "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + calls.string() + "'\n");
    ::chmod(handler.c_str(), 0755);
    // %u lets the launcher pass either a URI or a path; names() accepts both forms.
    test::write_file(
        (apps / "kel-test-handler.desktop").string(),
        "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + handler.string() +
            " %u\nMimeType=x-scheme-handler/https;inode/directory;text/plain;\n");
    // mimeapps.list makes the script the default for all three types, so no other installed
    // application is chosen.
    test::write_file((root / "config" / "mimeapps.list").string(),
                     std::string_view("[Default Applications]\n"
                                      "x-scheme-handler/https=kel-test-handler.desktop\n"
                                      "inode/directory=kel-test-handler.desktop\n"
                                      "text/plain=kel-test-handler.desktop\n"));
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    // No session bus: revealing falls back to opening the folder.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kelvanto-test-bus", 1);
  }

  // The launches are asynchronous; waits for `count` of them with a safety limit.
  std::vector<std::string> wait_for(std::size_t count) const {
    // Rereads the whole file on each pass so newly written lines are seen. Sorting makes the order
    // of asynchronous launches irrelevant. On timeout it returns whatever it has, and the caller
    // checks the count.
    std::vector<std::string> lines;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < limit) {
      lines.clear();
      std::ifstream in(calls);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  fs::path calls;
};

// The handler may receive either a plain path or a file URI for the same target.
bool names(const std::string& opened, const fs::path& path) {
  return opened == path.string() || opened == "file://" + path.string();
}

int open_everything(const fs::path& root) {
  TestDesktop desktop(root);
  fs::create_directory(root / "folder");
  test::write_file((root / "a.txt").string(), std::string_view("text"));
  test::write_file((root / "folder" / "item.txt").string(), std::string_view("text"));

  GioOpener opener;
  int failures = 0;
  auto expect = [&](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "failed: %s\n", what);
      ++failures;
    }
  };
  expect(opener.open_url("https://kelvanto.cn/x"), "open_url");
  expect(opener.open_path((root / "a.txt").string()), "open_path");
  expect(opener.reveal_item((root / "folder" / "item.txt").string()), "reveal_item");
  // The empty path must be refused and launch nothing, which is why exactly three lines are
  // expected.
  expect(!opener.open_path(""), "empty path");

  const std::vector<std::string> lines = desktop.wait_for(3);
  for (const std::string& line : lines) std::fprintf(stderr, "opened: %s\n", line.c_str());
  // Too few or too many launches count as one more failure.
  if (lines.size() != 3) return failures + 1;
  auto opened = [&](auto&& match) { return std::any_of(lines.begin(), lines.end(), match); };
  expect(opened([](const std::string& l) { return l == "https://kelvanto.cn/x"; }), "the URL");
  expect(opened([&](const std::string& l) { return names(l, root / "a.txt"); }), "the file");
  expect(opened([&](const std::string& l) { return names(l, root / "folder"); }),
         "the item's folder");
  return failures;
}

TEST(GioOpener, DefaultHandlersOpenUrlsFilesAndTheFolderOfARevealedItem) {
  // The threadsafe style re-executes the test binary for the child rather than forking a process
  // that may already have GLib threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::TempDir dir;
  // canonical resolves symlinks in the temporary path so that recorded paths can be compared as
  // plain strings.
  const fs::path root = fs::canonical(dir.path());
  // The child's exit code is the failure count, so any failure makes it exit non-zero.
  EXPECT_EXIT(
      {
        const int failures = open_everything(root);
        std::error_code ec;
        fs::remove_all(root, ec);  // exit() skips the folder's own clean-up
        std::exit(failures);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kel
