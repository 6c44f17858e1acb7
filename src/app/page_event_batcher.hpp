#pragma once
// Events for the page, sent from any thread and handed over at most one script every two frames:
// everything that arrived since the last script goes into the next, in the order it was sent, so a
// job's file-done events always come before its final event. The next script also waits until the
// page has run the last one: a busy page gets fewer, larger batches instead of a backlog that
// keeps it from painting.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform_services.hpp"

namespace kel {

class PageEventBatcher {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Hands one script to the page; runs on the main loop. `done` is to be called there once the
  // page has run the script, or once it is clear that it never will.
  using Deliver = std::function<void(const std::string& script, std::function<void()> done)>;

  // The shortest time between two scripts: two frames of the page. During a job every other
  // frame is left to the user's input, which no longer waits behind a batch and its repaint.
  static constexpr std::chrono::milliseconds kBetweenScripts{33};

  // The batcher must outlive every task it posts to `loop`: the program's lives as long as the
  // loop.
  PageEventBatcher(MainLoop& loop, Deliver deliver, Clock clock = &std::chrono::steady_clock::now);
  PageEventBatcher(const PageEventBatcher&) = delete;
  PageEventBatcher& operator=(const PageEventBatcher&) = delete;

  // From any thread. The payload is written here, on the sending thread.
  void add(std::string_view event, const nlohmann::json& payload);

 private:
  // Under the lock: claims the next send when one is due and none is waiting or in flight, and
  // tells how long it has to wait.
  std::optional<std::chrono::milliseconds> claim_send();
  void schedule(std::chrono::milliseconds delay);
  void send();
  void page_done();

  MainLoop& loop_;
  Deliver deliver_;
  Clock clock_;
  std::mutex mutex_;
  std::vector<std::string> pending_;
  bool send_scheduled_ = false;
  bool in_flight_ = false;
  std::optional<std::chrono::steady_clock::time_point> last_send_;
};

}  // namespace kel
