#pragma once
// Small RAII file helpers for the codec layer.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "codec/messages.hpp"

namespace kel {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

// Opens for reading; on failure the errno-based error.
std::variant<UniqueFile, IoError> open_for_read(const std::string& path);

struct FileTooLarge {};

// Reads a whole file, refusing files above `limit` bytes.
std::variant<std::vector<std::uint8_t>, IoError, FileTooLarge> read_whole_file(
    const std::string& path, std::uint64_t limit);

}  // namespace kel
