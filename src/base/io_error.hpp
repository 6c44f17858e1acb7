#pragma once
// An I/O failure as the system reports it: its kind, the OS code and the OS error text
// ("{strerror} (os error {code})"), which the message mapping keys on.
#include <string>

#include "base/result.hpp"

namespace kel {

enum class IoKind { Other, NotFound, PermissionDenied };

// The OS code is 0 for a failure the system did not report.
struct IoError {
  IoKind kind = IoKind::Other;
  int os_code = 0;
  std::string text;
};

IoError io_error_from_errno(int code);
IoError io_error_with_kind(IoKind kind, std::string text);

// The OS error text of `code` as a failure, not yet worded for the user.
Failure os_failure(int code);

}  // namespace kel
