#pragma once
// Starting a thread that nobody joins, as a step that can fail with the system's error text.
#include <functional>

#include "base/result.hpp"

namespace kel {

// Starts `body` on a new thread that nobody joins; the system's error text when it cannot.
using ThreadStarter = std::function<Status(std::function<void()> body)>;
Status start_detached_thread(std::function<void()> body);

}  // namespace kel
