/*
 * Answers every request on the program's scheme from the embedded asset table. serve parses the
 * URI, accepts only the host kAppHost, finds the path with find_asset and decompresses the asset.
 * finish wraps the body in a memory stream with fixed security and cache headers. A bad URI, a
 * foreign host or an unknown path gives 404, and a decompression failure gives 500 with the error
 * text as the body.
 */
#include "platform/asset_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "platform/assets.hpp"
#include "platform/glib_handles.hpp"

namespace kel {
namespace {

void finish(WebKitURISchemeRequest* request, const AppContext& app, int status, const char* reason,
            std::string body, std::string_view mime) {
  // The body moves to the heap and the GBytes frees it, so the content is never copied.
  auto* owned = new std::string(std::move(body));
  const gsize length = owned->size();
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), length, [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);

  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(length)));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(mime).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own: they carry the content type too.
  soup_message_headers_append(headers, "Content-Type", std::string(mime).c_str());
  // Every answer carries the page's policy, error answers included. no-store keeps the web view
  // from caching.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              app.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const AppContext& app = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A URI that fails to parse gives null, and a missing path becomes empty. A request such as
  // "<scheme>://other/x" is answered 404.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  const bool our_host =
      parsed && g_uri_get_host(parsed) && std::string_view(g_uri_get_host(parsed)) == kAppHost;
  const std::string path = parsed && g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
  if (parsed) g_uri_unref(parsed);

  const EmbeddedAsset* asset = our_host ? find_asset(app.assets, path, app.window.page) : nullptr;
  if (!asset) {
    finish(request, app, 404, "Not Found", "Not Found", "text/plain");
    return;
  }
  Result<std::string> content = decompress_asset(*asset);
  if (!content.ok()) {
    finish(request, app, 500, "Internal Server Error", content.error(), "text/plain");
    return;
  }
  finish(request, app, 200, "OK", std::move(content).value(), asset->mime);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const AppContext& app) {
  const std::string scheme(kAppScheme);
  // GLib's user data is non-const, and serve only reads through it. No destroy notify is given, so
  // `app` must outlive the context.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve,
                                         const_cast<AppContext*>(&app), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marks the scheme secure, so the web view treats its pages like https ones.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace kel
