/*
 * Turns an errno code into an IoError carrying a coarse kind, the code and the OS error text;
 * os_failure wraps that same text as a Failure.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>
#include <utility>

namespace kel {
namespace {

IoKind kind_of_errno(int code) {
  // Only ENOENT, EACCES and EPERM get their own kind; every other code, including 0, is Other.
  switch (code) {
    case ENOENT:
      return IoKind::NotFound;
    case EACCES:
    case EPERM:
      return IoKind::PermissionDenied;
    default:
      return IoKind::Other;
  }
}

}  // namespace

IoError io_error_from_errno(int code) {
  char buffer[256];
  std::string text = strerror_r(code, buffer, sizeof buffer);
  text += " (os error ";
  text += std::to_string(code);
  text += ')';
  return IoError{kind_of_errno(code), code, std::move(text)};
}

IoError io_error_with_kind(IoKind kind, std::string text) {
  return IoError{kind, 0, std::move(text)};
}

Failure os_failure(int code) {
  return fail(io_error_from_errno(code).text);
}

}  // namespace kel
