#include "base/free_name_rename.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/io_error.hpp"

namespace kel {
namespace {

// 0, or the errno: EEXIST when `to` is taken.
int rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: a second name made by link() is as exclusive.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    const int code = errno;
    ::unlink(to.c_str());
    return code;
  }
  return 0;
}

}  // namespace

Result<std::string> rename_to_free_name(const std::string& path, std::string_view suffix,
                                        int max_numbered) {
  const std::string base = path + std::string(suffix);
  for (int number = 0; number <= max_numbered; ++number) {
    std::string candidate = number == 0 ? base : base + "." + std::to_string(number);
    const int code = rename_without_replacing(path, candidate);
    if (code == 0) return candidate;
    if (code != EEXIST) return os_failure(code);
  }
  return os_failure(EEXIST);
}

}  // namespace kel
