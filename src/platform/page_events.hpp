#pragma once
// Events for the page: gathered from any thread and handed to window.__kelvantoEmit one script
// per frame, in the order they were sent (a job's file-done events always before its final
// event).
#include <functional>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/app_context.hpp"
#include "app/page_event_batcher.hpp"
#include "app/platform_services.hpp"

namespace kel {

class PageEvents final : public EventSink {
 public:
  // `current_view` is asked on the main thread; without a view the events are dropped.
  PageEvents(MainLoop& loop, Permissions permissions, std::function<WebKitWebView*()> current_view);

  // From any thread. An event the page is not meant to receive is dropped.
  void emit(std::string_view event, const nlohmann::json& payload) override;

 private:
  void evaluate(const std::string& script, std::function<void()> done);

  Permissions permissions_;
  std::function<WebKitWebView*()> current_view_;
  PageEventBatcher batcher_;
};

}  // namespace kel
