/*
 * Writes a file by filling a fresh temporary file in the target's folder, optionally syncing it,
 * and renaming it over the target. On any failure the temporary file is unlinked and the target is
 * left alone. copy_file_atomically streams an opened input through the same path in 64 KiB reads,
 * without syncing.
 */
#include "engine/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <random>
#include <utility>
#include <variant>

#include "codec/file_io.hpp"

namespace kel {
namespace {

Failure os_failure(int code) {
  return fail(io_error_from_errno(code).text);
}

// "a.txt" gives ".", "/a" gives "/", and "/x/y" gives "/x"; keeping the temporary file in the
// target's folder keeps the rename on one file system.
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A new, exclusive temporary file beside `path` (mode 0666 less the umask).
Result<std::pair<std::string, int>> create_temporary(const std::string& path) {
  // Seeded once per thread, so concurrent writers share no generator state.
  thread_local std::mt19937_64 random{std::random_device{}()};
  const std::string folder = folder_of(path);
  // With O_EXCL a name clash fails with EEXIST and the next random name is tried; any other error
  // ends the search at once.
  for (int attempt = 0; attempt < 16; ++attempt) {
    char suffix[17];
    // 16 hex digits and the terminating NUL fill the 17 bytes.
    snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
    std::string candidate = folder + "/.kelvanto-" + suffix + ".tmp";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{std::move(candidate), fd};
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

Status write_all(int fd, std::span<const std::uint8_t> bytes) {
  // write may take fewer bytes than it was given, so the span advances past what was written;
  // EINTR is retried.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure(errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return success();
}

// Writes through `fill` into a temporary file, then renames it over `path`.
template <class Fill>
Status write_via_temporary(const std::string& path, Durability durability, Fill&& fill) {
  auto temp = create_temporary(path);
  if (!temp.ok()) return temp.failure();
  auto [temp_path, raw_fd] = std::move(*temp);
  UniqueFd fd(raw_fd);
  struct stat existing;
  Status written = success();
  // An existing target's permission bits are copied onto the replacement; a new target keeps 0666
  // less the umask.
  if (::stat(path.c_str(), &existing) == 0 && ::fchmod(fd.get(), existing.st_mode & 07777) != 0) {
    written = os_failure(errno);
  }
  if (written.ok()) written = fill(fd.get());
  if (written.ok() && durability == Durability::Synced && ::fsync(fd.get()) != 0) {
    written = os_failure(errno);
  }
  // release hands the descriptor to close, so UniqueFd does not close it a second time; a close
  // error fails the write before the rename.
  if (written.ok() && ::close(fd.release()) != 0) written = os_failure(errno);
  if (written.ok() && ::rename(temp_path.c_str(), path.c_str()) != 0) written = os_failure(errno);
  if (!written.ok()) ::unlink(temp_path.c_str());
  return written;
}

}  // namespace

Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                             Durability durability) {
  return write_via_temporary(path, durability, [&](int fd) { return write_all(fd, bytes); });
}

Status copy_file_atomically(const std::string& from, const std::string& to) {
  auto opened = open_input(from);
  // An error without an OS code is put into words by io_error_message.
  if (auto* error = std::get_if<IoError>(&opened)) {
    if (error->os_code == 0) return fail(io_error_message(*error));
    return fail(error->text);
  }
  const UniqueFd& source = std::get<UniqueFd>(opened);
  return write_via_temporary(to, Durability::Normal, [&](int fd) -> Status {
    // A read of 0 bytes ends the copy at end of file.
    std::uint8_t buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      if (n == 0) return success();
      Status ok = write_all(fd, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
      if (!ok.ok()) return ok;
    }
  });
}

}  // namespace kel
