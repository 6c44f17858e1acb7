/*
 * Attaches WebKit signal handlers that confine the page. Navigation is allowed only to the
 * program's own scheme and host. New windows, permission requests, file choosers, fullscreen,
 * printing and downloads are refused, and context-menu items that would leave the page are
 * removed. Every handler except the response case returns TRUE to mark the request handled, so
 * WebKit's default behaviour does not run; response decisions return FALSE and get WebKit's
 * default.
 */
#include "platform/page_policy.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "app/app_context.hpp"

namespace kel {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A missing address, or one outside the program's scheme and host, is ignored; returning
      // TRUE marks the decision as already made.
      if (uri && is_app_page_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // Requests for a new window are ignored here, and on_create returns no view, so no window is
    // made either way.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
    default:
      return FALSE;
  }
}

// Returning no widget means WebKit creates no new view.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// Cancelling leaves the page's file input with nothing chosen.
gboolean on_file_chooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
  webkit_file_chooser_request_cancel(request);
  return TRUE;
}

// Returning TRUE keeps the page from going fullscreen; the window's own fullscreen toggle is not
// affected.
gboolean on_refused(WebKitWebView*, gpointer) {
  return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation*, gpointer) {
  return TRUE;
}

// Items of the page's context menu that would leave the page, open windows or download.
constexpr std::array<WebKitContextMenuAction, 15> kRefusedMenuActions = {
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
    WEBKIT_CONTEXT_MENU_ACTION_STOP,
    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
    WEBKIT_CONTEXT_MENU_ACTION_ENTER_VIDEO_FULLSCREEN,
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  // Works on a copy because removing entries changes the menu's own list while it is being walked.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(entry);
    if (std::find(kRefusedMenuActions.begin(), kRefusedMenuActions.end(), action) !=
        kRefusedMenuActions.end()) {
      webkit_context_menu_remove(menu, entry);
    }
  }
  g_list_free(items);
  // Separators left at either end, or side by side, go too.
  GList* remaining = g_list_copy(webkit_context_menu_get_items(menu));
  // Starting as true drops a leading separator. For example, sep, Copy, sep, sep, Paste, sep
  // becomes Copy, sep, Paste: the first goes (previous true), the fourth goes (follows a kept
  // separator), the last goes (no next).
  bool previous_separator = true;
  for (GList* item = remaining; item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    const bool separator = webkit_context_menu_item_is_separator(entry);
    if (separator && (previous_separator || !item->next)) {
      webkit_context_menu_remove(menu, entry);
      continue;
    }
    previous_separator = separator;
  }
  g_list_free(remaining);
  // TRUE tells WebKit the event is handled, so an emptied menu is not shown.
  return webkit_context_menu_get_n_items(menu) == 0;  // nothing left: no menu at all
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

}  // namespace

bool is_app_page_uri(std::string_view uri) {
  // A relative or malformed address does not parse and is refused.
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  // The port must be unset (-1) and there must be no user info, so an address with an explicit
  // port or a user part is refused even on the right host.
  const bool ours = scheme && host && std::string_view(scheme) == kAppScheme &&
                    std::string_view(host) == kAppHost && g_uri_get_port(parsed) == -1 &&
                    !g_uri_get_userinfo(parsed);
  g_uri_unref(parsed);
  return ours;
}

void apply_page_policy(WebKitWebView* view) {
  // The handlers take no user data, so nothing has to outlive the view or be freed.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_file_chooser), nullptr);
  g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_refused), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_print), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

// Each download is cancelled as soon as it starts.
void refuse_downloads(WebKitWebContext* web_context) {
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace kel
