#pragma once
// Temporary folders and small file helpers for tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
void write_file(const std::string& path, std::string_view text);
std::vector<std::uint8_t> read_file(const std::string& path);

// `limit` as it holds for this build: under ThreadSanitizer, which runs the same work several
// times slower, five times longer.
std::chrono::milliseconds allowing_for_sanitizers(std::chrono::milliseconds limit);

// Runs `work` on a thread of its own. Past `limit` (allowing for sanitizers) the process ends at
// once with a message naming `what`: a regression to unbounded work fails the run instead of
// hanging it.
void finish_within(std::chrono::milliseconds limit, const std::string& what,
                   const std::function<void()>& work);

}  // namespace kel::test
