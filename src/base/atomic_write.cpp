/*
 * Writes a file's new contents into a staging file in the target's folder and only then gives it
 * the target's name, so the name moves from the old file to the complete new one in one step.
 * write_staged drives both public writers. With Unnamed staging it first tries an O_TMPFILE file,
 * which fill_staged fills and link_into_place names. Otherwise, or with Named staging, it uses a
 * randomly named hidden file from create_named, which close_and_rename moves into place. Failures
 * become OS error texts through os_failure, and a named staging file is unlinked when a later step
 * fails.
 */
#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <utility>

#include "base/fd_io.hpp"
#include "base/io_error.hpp"

namespace kel {
namespace {

// Up to 16 random names are tried before giving up with EEXIST, so only a run of collisions with
// existing files ends the write.
constexpr int kNameAttempts = 16;
constexpr std::string_view kStagingPrefix = ".kelvanto-";
constexpr std::string_view kStagingSuffix = ".tmp";
// One 64-bit draw printed as 16 hex digits; is_staging_file_name checks the same prefix, digit
// count and suffix, so changing any of these changes which leftovers it recognises.
constexpr std::size_t kStagingDigits = 16;

// The folder that rename and O_TMPFILE need: "a/b.png" gives "a", "/b.png" gives "/" rather than
// an empty string, and a bare "b.png" gives ".".
std::string folder_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string temporary_name(const std::string& folder) {
  // One generator per thread, seeded once, so writers on different threads share no state; each
  // name is zero-padded lower-case hex, e.g. ".kelvanto-0000000000001a2f.tmp".
  thread_local std::mt19937_64 random{std::random_device{}()};
  char digits[kStagingDigits + 1];
  snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(random()));
  return folder + "/" + std::string(kStagingPrefix) + digits + std::string(kStagingSuffix);
}

// A new, exclusive named temporary file in `folder` (mode 0666 less the umask).
Result<std::pair<std::string, UniqueFd>> create_named(const std::string& folder) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string candidate = temporary_name(folder);
    // O_EXCL makes a name that already exists fail with EEXIST instead of reusing that file, so a
    // collision just moves on to the next random name; any other errno ends the attempts at once.
    UniqueFd fd(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() >= 0) return std::pair{std::move(candidate), std::move(fd)};
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

// An unnamed file in `folder`: none where the kernel or the file system have no O_TMPFILE, or
// where there is no /proc to link it through.
std::optional<UniqueFd> create_unnamed(const std::string& folder) {
  // Checked once per process: an unnamed file can only be given a name through its /proc/self/fd
  // entry, so without /proc the caller falls back to a named file.
  static const bool can_link = ::access("/proc/self/fd", F_OK) == 0;
  if (!can_link) return std::nullopt;
  // O_TMPFILE opens the folder itself and creates a file without a name; any failure, including a
  // file system without support, gives nullopt so the caller falls back instead of failing.
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::nullopt;
  return fd;
}

Status write_bytes(int fd, std::span<const std::uint8_t> bytes) {
  return write_all(fd, bytes) ? success() : os_failure(errno);
}

// The contents of the staged file, complete (and synced when asked) before it takes any name.
template <class Fill>
Status fill_staged(int fd, const std::string& path, Durability durability, Fill& fill) {
  struct stat existing;
  // When the target exists, its permission bits (07777 keeps setuid, setgid and sticky too) are
  // put on the staging file before it takes the name; when stat fails the 0666-less-umask mode
  // stays.
  if (::stat(path.c_str(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0) {
    return os_failure(errno);
  }
  if (Status written = fill(fd); !written.ok()) return written;
  // The flush comes before any name change, so the name is only ever given to data already on
  // disk.
  if (durability == Durability::Synced && ::fsync(fd) != 0) return os_failure(errno);
  return success();
}

// Closes the named temporary and renames it over `path`; on failure the temporary is removed.
Status close_and_rename(UniqueFd fd, const std::string& temporary, const std::string& path) {
  Status placed = success();
  // close is checked because it can report a failed write; the rename happens only after it
  // succeeded.
  if (::close(fd.release()) != 0) placed = os_failure(errno);
  if (placed.ok() && ::rename(temporary.c_str(), path.c_str()) != 0) placed = os_failure(errno);
  // Removes the staging name after a failed close or rename so it is not left in the folder.
  if (!placed.ok()) ::unlink(temporary.c_str());
  return placed;
}

// Links a complete unnamed file to `path`. linkat never replaces a name, so an existing file is
// replaced through a short-lived hidden link renamed over it.
Status link_into_place(UniqueFd fd, const std::string& path) {
  // AT_SYMLINK_FOLLOW makes linkat link the file this /proc entry points at, not the entry itself.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
    if (::close(fd.release()) == 0) return success();
    const int code = errno;
    ::unlink(path.c_str());
    return os_failure(code);
  }
  // EEXIST means the target already exists; any other error ends the write.
  if (errno != EEXIST) return os_failure(errno);
  const std::string folder = folder_of(path);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    // The file first gets a hidden staging name, then close_and_rename moves that name over the
    // target in one rename.
    std::string temporary = temporary_name(folder);
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return close_and_rename(std::move(fd), temporary, path);
    }
    if (errno != EEXIST) return os_failure(errno);
  }
  return os_failure(EEXIST);
}

template <class Fill>
Status write_staged(const std::string& path, Durability durability, Staging staging, Fill&& fill) {
  const std::string folder = folder_of(path);
  if (staging == Staging::Unnamed) {
    // Only a failure to create the unnamed file falls through to a named one; a failure after
    // creation is returned, not retried.
    if (std::optional<UniqueFd> unnamed = create_unnamed(folder)) {
      // Dropped unlinked on failure, it leaves nothing behind.
      if (Status filled = fill_staged(unnamed->get(), path, durability, fill); !filled.ok()) {
        return filled;
      }
      return link_into_place(std::move(*unnamed), path);
    }
  }
  auto named = create_named(folder);
  if (!named.ok()) return named.failure();
  auto [temporary, fd] = std::move(*named);
  if (Status filled = fill_staged(fd.get(), path, durability, fill); !filled.ok()) {
    ::unlink(temporary.c_str());
    return filled;
  }
  return close_and_rename(std::move(fd), temporary, path);
}

}  // namespace

Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                             Durability durability, Staging staging) {
  return write_staged(path, durability, staging, [&](int fd) { return write_bytes(fd, bytes); });
}

Status copy_file_atomically(const UniqueFd& source, const std::string& to, Staging staging) {
  // Copies always use Normal durability; the source is read in 64 KiB chunks from its current
  // offset, retrying reads interrupted by a signal, until read returns 0.
  return write_staged(to, Durability::Normal, staging, [&](int fd) -> Status {
    std::uint8_t buffer[1 << 16];
    for (;;) {
      const ssize_t n = ::read(source.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return os_failure(errno);
      }
      if (n == 0) return success();
      Status ok =
          write_bytes(fd, std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
      if (!ok.ok()) return ok;
    }
  });
}

bool is_staging_file_name(std::string_view name) {
  // The exact length comes first (10 + 16 + 4 = 30 bytes). The prefix, the suffix and lower-case
  // hex digits only are then required, as temporary_name writes them, so upper-case digits are
  // rejected.
  if (name.size() != kStagingPrefix.size() + kStagingDigits + kStagingSuffix.size()) return false;
  if (!name.starts_with(kStagingPrefix) || !name.ends_with(kStagingSuffix)) return false;
  const std::string_view digits = name.substr(kStagingPrefix.size(), kStagingDigits);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace kel
