#include "codec/svg_renderer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"
#include "codec/messages.hpp"
#include "support/svg_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using namespace std::chrono_literals;

const std::string kTakesTooLong(msg::kSvgTakesTooLong);
const std::string kNeedsTooMuchMemory(msg::kSvgNeedsTooMuchMemory);

// A 30 x 20 document filled with one colour.
const std::string kFilled =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20">)"
    R"svg(<rect width="100%" height="100%" fill="rgb(200,100,50)"/></svg>)svg";

UniqueFd document_file(const test::TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  test::write_file(path, text);
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

void expect_filled(const Result<RgbaBuffer>& image, const std::string& what) {
  ASSERT_TRUE(image.ok()) << what << ": " << image.error();
  ASSERT_EQ(image->width, 30u) << what;
  ASSERT_EQ(image->height, 20u) << what;
  const std::uint8_t* px = image->pixels.data() + (5 * 30 + 5) * 4;
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{200, 100, 50, 255}))
      << what;
}

// Descriptor numbers 3 to 12 as a case wants them: the document on `document`, the numbers in
// `free` left closed, every other one open on /dev/null until release(). What the test program
// held on them (a runner may hand it descriptors) is set aside meanwhile and given back at the
// end, when the code under test must have closed what it opened.
class DescriptorLayout {
 public:
  static constexpr int kFirst = 3;
  static constexpr int kLast = 12;

  DescriptorLayout(int document_source, int document, const std::set<int>& free) {
    for (int fd = kFirst; fd <= kLast; ++fd) {
      if (::fcntl(fd, F_GETFD) == -1) continue;
      aside_.emplace_back(fd, ::fcntl(fd, F_DUPFD_CLOEXEC, 100));
      ::close(fd);
    }
    const UniqueFd null = [] {
      const UniqueFd opened(::open("/dev/null", O_RDONLY | O_CLOEXEC));
      return UniqueFd(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 100));
    }();
    for (int fd = kFirst; fd <= kLast; ++fd) {
      if (free.contains(fd)) continue;
      ::dup3(fd == document ? document_source : null.get(), fd, O_CLOEXEC);
      placed_.push_back(fd);
    }
  }
  void release() {
    for (int fd : placed_) ::close(fd);
    placed_.clear();
  }
  ~DescriptorLayout() {
    release();
    for (const auto& [fd, kept] : aside_) {
      ::dup2(kept, fd);
      ::close(kept);
    }
  }
  DescriptorLayout(const DescriptorLayout&) = delete;
  DescriptorLayout& operator=(const DescriptorLayout&) = delete;

 private:
  std::vector<int> placed_;
  std::vector<std::pair<int, int>> aside_;  // (number, where it waits)
};

// The renderer gets the right files whatever numbers they have here: the pixels file on 3 (the
// number the renderer's channel takes), the document on 3 or 4, the channel's own end on 3, or
// on a number another file of the renderer's had.
TEST(SvgRendererProcess, AnyDescriptorNumbersReachTheRightFiles) {
  test::TempDir dir;
  // Kept above the numbers the cases set.
  const UniqueFd document = [&] {
    const UniqueFd opened = document_file(dir, "filled.svg", kFilled);
    return UniqueFd(::fcntl(opened.get(), F_DUPFD_CLOEXEC, 100));
  }();
  ASSERT_TRUE(document);
  struct Case {
    std::string name;
    int document;
    std::set<int> free;
    bool draw;
  };
  const std::vector<Case> cases = {
      {"the pixels file on 3", 9, {3}, true},
      {"the pixels file on 3, the document on 4", 4, {3}, true},
      {"the pixels file on 3, the channel on 4", 9, {3, 4}, true},
      {"the document on 3, the pixels file on 4", 3, {4, 5}, true},
      {"the renderer's end of the channel on 3, the program's on 4", 9, {3, 4}, false},
      {"the renderer's end of the channel on 3", 9, {3}, false},
      {"nothing free below 13", 9, {}, true},
  };
  for (const Case& c : cases) {
    DescriptorLayout layout(document.get(), c.document, c.free);
    SvgRenderer renderer;
    if (c.draw) {
      auto drawn = renderer.draw(c.document);
      layout.release();
      expect_filled(drawn, c.name);
    } else {
      auto measured = renderer.measure(c.document);
      layout.release();
      ASSERT_TRUE(measured.ok()) << c.name << ": " << measured.error();
      EXPECT_EQ(measured->width, 30u) << c.name;
      EXPECT_EQ(measured->height, 20u) << c.name;
    }
    // The same renderer goes on with the next document.
    expect_filled(renderer.draw(document.get()), c.name + ", then again");
  }
}

// A renderer (a shell that lowers its hard limits, then runs the real one) under hard limits
// lower than what any document could be given still draws small documents; a document that
// needs more fails with the message of the limit it meets.
TEST(SvgRendererProcess, LowerHardLimitsAreKept) {
  test::TempDir dir;
  const UniqueFd filled = document_file(dir, "filled.svg", kFilled);
  const UniqueFd groups = document_file(dir, "groups.svg", test::empty_groups());
  const UniqueFd style = document_file(dir, "style.svg", test::costly_style_sheet());
  const std::string renderer = std::filesystem::canonical(svg_renderer_beside_program());
  struct Case {
    std::string limit;  // ulimit's option and value
    int costly;         // a document beyond the limit, or -1
    std::string message;
  };
  const std::vector<Case> cases = {
      {"-d 3000000", -1, ""},
      {"-t 30", -1, ""},
      {"-d 150000", groups.get(), kNeedsTooMuchMemory},
      {"-t 2", style.get(), kTakesTooLong},
  };
  for (const Case& c : cases) {
    const std::string wrapper = dir.file("limited-renderer");
    test::write_file(
        wrapper, "#!/bin/sh\nulimit " + c.limit + " || exit 99\nexec '" + renderer + "' \"$@\"\n");
    ASSERT_EQ(::chmod(wrapper.c_str(), 0755), 0);
    SvgRenderer limited(wrapper);
    expect_filled(limited.draw(filled.get()), c.limit);
    auto measured = limited.measure(filled.get());
    ASSERT_TRUE(measured.ok()) << c.limit << ": " << measured.error();
    if (c.costly < 0) continue;
    test::finish_within(60s, c.limit, [&] {
      auto refused = limited.draw(c.costly);
      ASSERT_FALSE(refused.ok()) << c.limit;
      EXPECT_EQ(refused.error(), c.message) << c.limit;
    });
    expect_filled(limited.draw(filled.get()), c.limit + ", after the costly document");
  }
}

// One renderer serves document after document; after a stop at a limit the next document gets
// a fresh one, and a renderer left idle ends by itself.
TEST(SvgRendererProcess, ServesManyDocumentsAndIsReplacedAfterAStop) {
  test::TempDir dir;
  const UniqueFd filled = document_file(dir, "filled.svg", kFilled);
  const UniqueFd pattern = document_file(dir, "pattern.svg", test::huge_pattern_tile());
  SvgRenderer renderer;
  expect_filled(renderer.draw(filled.get()), "the first document");
  const pid_t first = renderer.process();
  ASSERT_GT(first, 0);
  // One renderer for them all, or a few where the machine kept this thread waiting for longer
  // than a renderer waits idle.
  std::set<pid_t> serving{first};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(renderer.measure(filled.get()).ok());
    serving.insert(renderer.process());
    expect_filled(renderer.draw(filled.get()), "document " + std::to_string(i));
    serving.insert(renderer.process());
  }
  EXPECT_LE(serving.size(), 3u) << "a renderer was started for each document";

  auto refused = renderer.draw(pattern.get());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kNeedsTooMuchMemory);
  expect_filled(renderer.draw(filled.get()), "after the stop");
  const pid_t second = renderer.process();
  EXPECT_FALSE(serving.contains(second)) << "the renderer that ran out of memory went on";

  const auto idle_until = std::chrono::steady_clock::now() + 3s;
  bool ended = false;
  while (!ended && std::chrono::steady_clock::now() < idle_until) {
    std::this_thread::sleep_for(50ms);
    ended = true;
    for (const auto& process : test::renderer_processes()) {
      if (process.pid == second && process.state != 'Z') ended = false;
    }
  }
  EXPECT_TRUE(ended) << "an idle renderer kept running";
  expect_filled(renderer.draw(filled.get()), "after the idle renderer ended");
}

// A raised cancel flag ends a measuring renderer at once, as it does a drawing one.
TEST(SvgRendererProcess, CancelEndsAMeasure) {
  test::TempDir dir;
  const UniqueFd style = document_file(dir, "style.svg", test::costly_style_sheet());
  SvgRenderer renderer;
  std::atomic<bool> cancel{false};
  std::thread raiser([&] {
    std::this_thread::sleep_for(300ms);
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto measured = renderer.measure(style.get(), &cancel);
  const auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  ASSERT_FALSE(measured.ok());
  EXPECT_EQ(measured.error(), std::string(msg::kFailed));
  EXPECT_LT(took, test::allowing_for_sanitizers(1s));
  EXPECT_EQ(renderer.process(), 0);
  EXPECT_TRUE(test::renderer_processes().empty());
}

// A renderer that is not where it was looked for is a failure of the document, worded, and
// nothing else is started in its place.
TEST(SvgRendererProcess, AMissingRendererFailsTheDocument) {
  test::TempDir dir;
  const UniqueFd filled = document_file(dir, "filled.svg", kFilled);
  SvgRenderer missing(dir.file("kelvanto-svg-renderer"));
  auto measured = missing.measure(filled.get());
  ASSERT_FALSE(measured.ok());
  EXPECT_EQ(measured.error(), std::string(msg::kFailedPrefix) +
                                  "kelvanto-svg-renderer: " + io_error_from_errno(ENOENT).text);
  EXPECT_EQ(missing.process(), 0);
}

}  // namespace
}  // namespace kel
