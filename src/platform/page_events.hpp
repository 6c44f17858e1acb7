#pragma once
// Events for the page: each becomes a script call to window.__kelvantoEmit, queued with the
// main loop's other tasks, so events reach the page in the order they were sent (a job's
// file-done events always before its final event).
#include <functional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/app_context.hpp"
#include "app/platform_services.hpp"

namespace kel {

class PageEvents final : public EventSink {
 public:
  // `current_view` is asked on the main thread; without a view the event is dropped.
  PageEvents(MainLoop& loop, Permissions permissions, std::function<WebKitWebView*()> current_view);

  // From any thread. An event the page is not meant to receive is dropped.
  void emit(std::string_view event, const nlohmann::json& payload) override;

 private:
  MainLoop& loop_;
  Permissions permissions_;
  std::function<WebKitWebView*()> current_view_;
};

}  // namespace kel
