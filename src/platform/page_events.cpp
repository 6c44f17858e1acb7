#include "platform/page_events.hpp"

#include <memory>
#include <string>
#include <utility>

#include "platform/glib_handles.hpp"

namespace kel {

PageEvents::PageEvents(MainLoop& loop, Permissions permissions,
                       std::function<WebKitWebView*()> current_view)
    : permissions_(permissions),
      current_view_(std::move(current_view)),
      batcher_(loop, [this](const std::string& script, std::function<void()> done) {
        evaluate(script, std::move(done));
      }) {}

void PageEvents::emit(std::string_view event, const nlohmann::json& payload) {
  if (!permissions_.allows_event(event)) return;
  batcher_.add(event, payload);
}

void PageEvents::evaluate(const std::string& script, std::function<void()> done) {
  WebKitWebView* view = current_view_();
  if (!view) {
    done();
    return;
  }
  using Done = std::function<void()>;
  // The web view answers every evaluation once, also when the page goes away meanwhile.
  webkit_web_view_evaluate_javascript(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Done> finished(static_cast<Done*>(data));
        ErrorSlot error;  // a page that went away, or a script that threw: nothing to do
        const GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, error.out()));
        (*finished)();
      },
      new Done(std::move(done)));
}

}  // namespace kel
