/*
 * Implements the shared fuzz helpers on one temporary folder per process. The folder is made on
 * first use by write_input or scratch_path and is kept in a function-local static, whose
 * destructor deletes it with its contents at normal exit. An abort skips that destructor, so a
 * violation leaves the written input on disk. Checks fail through violation, which reports on
 * stderr and aborts.
 */
#include "fuzz_support.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "base/text.hpp"

namespace kel::fuzz {
namespace {

class PrivateFolder {
 public:
  PrivateFolder() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp overwrites the trailing XXXXXX in
    // place, which is why the buffer itself is passed and then kept as the path.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kel-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) violation("cannot create the temporary folder", pattern);
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing; a failed removal just leaves the
    // folder.
    std::filesystem::remove_all(path_, ec);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  std::string join(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

PrivateFolder& folder() {
  static PrivateFolder instance;
  return instance;
}

}  // namespace

std::uint8_t selector_for_name(std::string_view name) {
  for (std::size_t i = 0; i < kInputNames.size(); ++i) {
    if (kInputNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  // An unknown name aborts, so control never reaches the end of this function without returning.
  violation("no such input name", name);
}

Selected split_selector(const std::uint8_t* data, std::size_t size) {
  // An empty input gives selector 0 and an empty span rather than reading data[0].
  if (size == 0) return {};
  return {data[0], Bytes(data + 1, size - 1)};
}

std::string write_input(std::string_view name, Bytes bytes) {
  std::string path = folder().join(name);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) violation("cannot write the input file", path);
  // Writing is skipped for empty input, which still leaves a zero-length file at the path.
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    violation("cannot write the input file", path);
  }
  std::fclose(file);
  return path;
}

std::string scratch_path(std::string_view name) {
  return folder().join(name);
}

void violation(std::string_view what, std::string_view detail) {
  std::fprintf(stderr, "\n=== invariant broken: %.*s\n", static_cast<int>(what.size()),
               what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "=== detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  // abort, unlike exit, makes the fuzzer treat the input as a crash and keep it.
  std::abort();
}

void expect_user_message(std::string_view message) {
  expect(!message.empty(), "a failure without a message");
  expect(is_valid_utf8(message), "a message that is not valid UTF-8", message);
  constexpr std::string_view kPrefixes[] = {"无法", "没有", "图片", "文件不存在", "处理失败"};
  for (std::string_view prefix : kPrefixes) {
    // Only the start of the message is compared, so any text may follow an accepted prefix.
    if (message.starts_with(prefix)) return;
  }
  violation("a message that is not one of the system's own", message);
}

std::string_view as_text(Bytes bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace kel::fuzz
