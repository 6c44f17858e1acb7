#pragma once
// What the page may do beyond the command channel: nothing. It stays on the program's own
// scheme, opens no windows, gets every permission request refused, picks no files, downloads
// nothing, prints nothing and does not take the screen.
#include <string_view>

#include <webkit2/webkit2.h>

namespace kel {

// True for an address on the program's scheme and host.
bool is_app_page_uri(std::string_view uri);

void apply_page_policy(WebKitWebView* view);
// Cancels every download the context starts.
void refuse_downloads(WebKitWebContext* web_context);

}  // namespace kel
