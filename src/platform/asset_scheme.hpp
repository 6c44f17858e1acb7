#pragma once
// Serves the embedded front end to the web view on the program's own scheme.
#include <webkit2/webkit2.h>

#include "app/app_context.hpp"

namespace kel {

// Registers the scheme on `web_context`. Each file is answered with its content type and the
// page's content-security policy; a path that is not in the table is answered 404. `app` must
// outlive the web context.
void register_asset_scheme(WebKitWebContext* web_context, const AppContext& app);

}  // namespace kel
