/*
 * Opens files for reading and reads them whole under a byte limit, returning errno-based IoError
 * values, or FileTooLarge once the limit is passed; read_whole_file builds on open_for_read.
 */
#include "codec/file_io.hpp"

#include <sys/stat.h>
#include <cerrno>

namespace kel {

std::variant<UniqueFile, IoError> open_for_read(const std::string& path) {
  // The "e" flag is the glibc close-on-exec extension to fopen.
  std::FILE* f = std::fopen(path.c_str(), "rbe");
  if (!f) return io_error_from_errno(errno);
  // A folder opens fine on Linux but cannot be read as an image.
  struct stat st;
  if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    return io_error_from_errno(EISDIR);
  }
  return UniqueFile(f);
}

std::variant<std::vector<std::uint8_t>, IoError, FileTooLarge> read_whole_file(
    const std::string& path, std::uint64_t limit) {
  auto opened = open_for_read(path);
  if (auto* error = std::get_if<IoError>(&opened)) return *error;
  UniqueFile file = std::move(std::get<UniqueFile>(opened));
  std::vector<std::uint8_t> bytes;
  struct stat st;
  // The fstat size lets a file be rejected early and lets the vector reserve space; a size of 0 (a
  // pipe or special file) skips both, so the loop still enforces the limit.
  if (fstat(fileno(file.get()), &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return FileTooLarge{};
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    if (n > 0) {
      // Checked per chunk, so a file that grows after fstat is still cut off.
      if (bytes.size() + n > limit) return FileTooLarge{};
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (n < sizeof chunk) {
      // A short read is either end of file or an error; when errno was not set, EIO is reported.
      if (std::ferror(file.get())) return io_error_from_errno(errno ? errno : EIO);
      break;
    }
  }
  return bytes;
}

}  // namespace kel
