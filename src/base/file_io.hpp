#pragma once
// Opening inputs and reading whole files, with RAII handles.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/io_error.hpp"
#include "base/unique_fd.hpp"

namespace kel {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using UniqueFile = std::unique_ptr<std::FILE, FileCloser>;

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
