#pragma once
// The event-loop thread's queue: closures posted from any thread run on the default main
// context in the order they were posted, a batch per wake-up.
#include <chrono>
#include <functional>

#include "app/platform_services.hpp"
#include "app/task_queue.hpp"

namespace kel {

class GlibMainLoop final : public MainLoop {
 public:
  GlibMainLoop() = default;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  // Never runs the task at once, even on the main thread. The loop must outlive every wake-up
  // it scheduled: the program's loop lives until the process ends.
  void post(std::function<void()> task) override;
  // A timeout on the default main context; the same lifetime rule holds.
  void post_after(std::chrono::milliseconds delay, std::function<void()> task) override;

 private:
  TaskQueue queue_;
};

}  // namespace kel
