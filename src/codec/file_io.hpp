#pragma once
// Small RAII file helpers for the codec layer.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "codec/messages.hpp"

namespace kel {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Opens an input for reading without ever waiting: a named pipe, a device or a socket is refused
// with the not-found kind (it is no image file), a folder with EISDIR.
std::variant<UniqueFd, IoError> open_input(const std::string& path);

// open_input as a stdio stream; on failure the errno-based error.
std::variant<UniqueFile, IoError> open_for_read(const std::string& path);

struct FileTooLarge {};

// Reads a whole file, refusing files above `limit` bytes.
std::variant<std::vector<std::uint8_t>, IoError, FileTooLarge> read_whole_file(
    const std::string& path, std::uint64_t limit);

}  // namespace kel
