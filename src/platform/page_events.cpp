#include "platform/page_events.hpp"

#include <string>
#include <utility>

#include "app/page_script.hpp"

namespace kel {

PageEvents::PageEvents(MainLoop& loop, Permissions permissions,
                       std::function<WebKitWebView*()> current_view)
    : loop_(loop), permissions_(permissions), current_view_(std::move(current_view)) {}

void PageEvents::emit(std::string_view event, const nlohmann::json& payload) {
  if (!permissions_.allows_event(event)) return;
  // The payload is written on the sending thread; the main thread only hands the text over.
  loop_.post([this, script = page_event_script(event, payload)] {
    WebKitWebView* view = current_view_();
    if (!view) return;
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace kel
