/*
 * Carries commands from the page to the dispatcher. attach registers a reply-capable script
 * message handler on a view. on_message passes each message to handle, which checks its shape, the
 * command name against the permissions and whether a dispatcher exists, and then dispatches the
 * name with args as JSON text. A shared PendingReply holds WebKit's reply until the dispatcher's
 * callback returns a string or an error message.
 */
#include "platform/bridge.hpp"

#include <memory>
#include <string>
#include <utility>

#include "app/dispatcher.hpp"
#include "base/text.hpp"
#include "platform/glib_handles.hpp"

namespace kel {
namespace {

// Holds the reply and the page's script context until the command answers.
class PendingReply {
 public:
  // Takes references so the reply and script context outlive the signal handler. The destructor
  // releases them when the last shared copy goes.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(static_cast<JSCContext*>(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void answer(const CommandReply& result) {
    if (result.ok()) {
      // The result passes through to_valid_utf8 before becoming a JavaScript string.
      const std::string text = to_valid_utf8(result.value());
      GObjectPtr<JSCValue> value(jsc_value_new_string(context_, text.c_str()));
      webkit_script_message_reply_return_value(reply_, value.get());
    } else {
      fail(result.error());
    }
  }

  void fail(std::string_view message) {
    webkit_script_message_reply_return_error_message(reply_, to_valid_utf8(message).c_str());
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

std::string property_text(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  // A missing or non-string property gives "", which then goes through the permission check like
  // any other name.
  if (!value || !jsc_value_is_string(value.get())) return {};
  GCharPtr text(jsc_value_to_string(value.get()));
  return text ? std::string(text.get()) : std::string();
}

// The arguments object as JSON text; an absent one is an empty object.
std::string arguments_json(JSCValue* message) {
  GObjectPtr<JSCValue> args(jsc_value_object_get_property(message, "args"));
  if (!args || jsc_value_is_undefined(args.get()) || jsc_value_is_null(args.get())) return "{}";
  GCharPtr json(jsc_value_to_json(args.get(), 0));
  // If JSON conversion fails, the text "null" is sent.
  return json ? std::string(json.get()) : std::string("null");
}

}  // namespace

Bridge::Bridge(Permissions permissions, std::function<Dispatcher*()> dispatcher)
    : permissions_(permissions), dispatcher_(std::move(dispatcher)) {}

void Bridge::attach(WebKitWebView* view) {
  WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
  const std::string signal =
      std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // The connection uses the signal detailed with the handler name and is made before the handler
  // is registered.
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, kBridgeHandlerName, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                            WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Bridge*>(self)->handle(message, reply);
  // TRUE tells WebKit the reply will be answered, possibly later.
  return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  // Shared so the dispatch callback can keep the reply alive after handle returns.
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  if (!jsc_value_is_object(message)) {
    pending->fail("invalid command message");
    return;
  }
  const std::string name = property_text(message, "cmd");
  if (!permissions_.allows_command(name)) {
    // A command the permissions do not allow is answered as "not found".
    pending->fail("Command " + name + " not found");
    return;
  }
  Dispatcher* dispatcher = dispatcher_();
  if (!dispatcher) {
    // The dispatcher is null until setup has built it.
    pending->fail("Kelvanto shell is not ready");
    return;
  }
  dispatcher->dispatch(name, arguments_json(message),
                       [pending](CommandReply result) { pending->answer(result); });
}

}  // namespace kel
