#pragma once
// The page's command channel: the script message handler "kelvanto" with reply. The page posts
// {cmd, args}; the command's JSON text answer resolves its promise, a failure rejects it with
// the error text.
#include <functional>

#include <webkit2/webkit2.h>

#include "app/app_context.hpp"

namespace kel {

class Dispatcher;

inline constexpr const char* kBridgeHandlerName = "kelvanto";

class Bridge {
 public:
  // `dispatcher` is asked at every message on the main thread; nullptr until setup made it.
  Bridge(Permissions permissions, std::function<Dispatcher*()> dispatcher);
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // Registers the handler on the web view's content manager. The bridge must outlive the view.
  void attach(WebKitWebView* view);

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message,
                             WebKitScriptMessageReply* reply, gpointer self);
  void handle(JSCValue* message, WebKitScriptMessageReply* reply);

  Permissions permissions_;
  std::function<Dispatcher*()> dispatcher_;
};

}  // namespace kel
