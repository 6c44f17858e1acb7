/*
 * Gives tests a temporary folder removed with its contents on destruction, whole-file read and
 * write helpers, and a watchdog. finish_within runs the work on a worker thread, waits for it on a
 * condition variable up to a limit stretched under ThreadSanitizer, and either ends the process or
 * joins the worker and rethrows what the work threw.
 */
#include "support/test_support.hpp"

#include <stdlib.h>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kel::test {

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, hence the writable string passed through
  // data().
  std::string pattern = (std::filesystem::temp_directory_path() / "kelvanto-test-XXXXXX").string();
  // Throwing here means a TempDir never exists without its folder.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are restored on the folder first, so removal still works after a test has
  // locked it; errors go to `ec` so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  // An existing file is truncated; a failure to open or write is not reported.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr int kSanitizerSlowdown = 5;
#else
constexpr int kSanitizerSlowdown = 1;
#endif

}  // namespace

std::chrono::milliseconds allowing_for_sanitizers(std::chrono::milliseconds limit) {
  return limit * kSanitizerSlowdown;
}

void finish_within(std::chrono::milliseconds limit, const std::string& what,
                   const std::function<void()>& work) {
  // The scaled limit is used both for the wait and in the message.
  limit = allowing_for_sanitizers(limit);
  std::mutex lock;
  std::condition_variable changed;
  bool done = false;
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      // Catching here keeps an exception from ending the process on the worker thread; it is
      // carried back to the caller instead.
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    std::lock_guard guard(lock);
    done = true;
    changed.notify_all();
  });
  std::unique_lock guard(lock);
  // The predicate covers spurious wakeups and a notify sent before the wait began.
  if (!changed.wait_for(guard, limit, [&] { return done; })) {
    std::fprintf(stderr, "%s did not finish within %lld ms\n", what.c_str(),
                 static_cast<long long>(limit.count()));
    // Flushed by hand because _Exit runs no flushing, destructors or thread joins, so the
    // still-running worker cannot block the exit.
    std::fflush(stderr);
    std::_Exit(1);
  }
  guard.unlock();
  worker.join();
  // The work's exception surfaces on the calling thread, where the test sees it.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kel::test
