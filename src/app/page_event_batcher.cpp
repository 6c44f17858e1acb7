/*
 * Queues event entries under a mutex and allows at most one send to be scheduled or in flight at a
 * time. add and page_done both ask claim_send whether to schedule. A batch that arrives while a
 * script is running therefore waits for page_done. send swaps out the whole queue and stamps the
 * time used to space the next send.
 */
#include "app/page_event_batcher.hpp"

#include <utility>

#include "app/page_script.hpp"

namespace kel {

PageEventBatcher::PageEventBatcher(MainLoop& loop, Deliver deliver, Clock clock)
    : loop_(loop), deliver_(std::move(deliver)), clock_(std::move(clock)) {}

void PageEventBatcher::add(std::string_view event, const nlohmann::json& payload) {
  std::string entry = page_event_entry(event, payload);
  std::optional<std::chrono::milliseconds> delay;
  {
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(entry));
    delay = claim_send();
  }
  if (delay) schedule(*delay);
}

std::optional<std::chrono::milliseconds> PageEventBatcher::claim_send() {
  if (pending_.empty() || send_scheduled_ || in_flight_) return std::nullopt;
  send_scheduled_ = true;
  if (!last_send_) return std::chrono::milliseconds(0);
  // If the last send was 10 ms ago, due is 23 ms away, so the send waits 23 ms.
  const auto due = *last_send_ + kBetweenScripts;
  const auto now = clock_();
  if (now >= due) return std::chrono::milliseconds(0);
  // Rounded up, so that the send never comes before the spacing is over.
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

void PageEventBatcher::schedule(std::chrono::milliseconds delay) {
  if (delay.count() == 0) {
    loop_.post([this] { send(); });
  } else {
    loop_.post_after(delay, [this] { send(); });
  }
}

void PageEventBatcher::send() {
  std::vector<std::string> batch;
  {
    std::lock_guard lock(mutex_);
    send_scheduled_ = false;
    // Swapping empties pending_ in one step, so entries added while this script is delivered go
    // into the next batch.
    batch.swap(pending_);
    in_flight_ = true;
    last_send_ = clock_();
  }
  // Called outside the lock, because done may run page_done, which takes the lock again.
  deliver_(page_events_script(batch), [this] { page_done(); });
}

void PageEventBatcher::page_done() {
  std::optional<std::chrono::milliseconds> delay;
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
    delay = claim_send();
  }
  if (delay) schedule(*delay);
}

}  // namespace kel
