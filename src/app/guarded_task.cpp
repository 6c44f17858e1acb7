/*
 * Runs a task and reports anything it throws as one line on standard error, adding the exception's
 * text when there is one.
 */
#include "app/guarded_task.hpp"

#include <cstdio>
#include <exception>

namespace kel {

void run_guarded(const std::function<void()>& task, const char* kind) {
  try {
    task();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "kelvanto: %s task failed: %s\n", kind, error.what());
  } catch (...) {
    std::fprintf(stderr, "kelvanto: %s task failed\n", kind);
  }
}

}  // namespace kel
