/*
 * Starts a detached std::thread and turns a std::system_error from a failed start into an OS
 * failure status carrying its error code.
 */
#include "app/thread_start.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "base/io_error.hpp"

namespace kel {

Status start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return success();
  } catch (const std::system_error& error) {
    return os_failure(error.code().value());
  }
}

}  // namespace kel
