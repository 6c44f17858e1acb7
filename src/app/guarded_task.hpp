#pragma once
// Running a task of a loop whose other tasks must go on when one fails.
#include <functional>

namespace kel {

// Runs `task`; what it throws is reported on the standard error stream as a failed `kind` task
// ("main-loop", "background") and goes no further.
void run_guarded(const std::function<void()>& task, const char* kind);

}  // namespace kel
