#include "base/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace kel {

std::variant<UniqueFd, IoError> open_input(const std::string& path) {
  // O_NONBLOCK so that opening a pipe cannot wait for a writer; the descriptor's own type then
  // decides, so a name swapped after any earlier look is judged by what was really opened.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return io_error_from_errno(errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return io_error_from_errno(errno);
  // A folder opens fine on Linux but cannot be read as an image.
  if (S_ISDIR(st.st_mode)) return io_error_from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return io_error_with_kind(IoKind::NotFound, "not a regular file");
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return io_error_from_errno(errno);
  }
  return fd;
}

std::variant<UniqueFile, IoError> open_for_read(const std::string& path) {
  auto opened = open_input(path);
  if (auto* error = std::get_if<IoError>(&opened)) return *error;
  UniqueFd& fd = std::get<UniqueFd>(opened);
  std::FILE* f = ::fdopen(fd.get(), "rb");
  if (!f) return io_error_from_errno(errno);
  fd.release();
  return UniqueFile(f);
}

std::variant<std::vector<std::uint8_t>, IoError, FileTooLarge> read_whole_file(
    const std::string& path, std::uint64_t limit) {
  auto opened = open_for_read(path);
  if (auto* error = std::get_if<IoError>(&opened)) return *error;
  UniqueFile file = std::move(std::get<UniqueFile>(opened));
  std::vector<std::uint8_t> bytes;
  struct stat st;
  if (fstat(fileno(file.get()), &st) == 0 && st.st_size > 0) {
    if (static_cast<std::uint64_t>(st.st_size) > limit) return FileTooLarge{};
    bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  std::uint8_t chunk[65536];
  for (;;) {
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    if (n > 0) {
      if (bytes.size() + n > limit) return FileTooLarge{};
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    if (n < sizeof chunk) {
      if (std::ferror(file.get())) return io_error_from_errno(errno ? errno : EIO);
      break;
    }
  }
  return bytes;
}

}  // namespace kel
