#pragma once
// How the page is painted. WebKit composites its layers with OpenGL; without a graphics
// processor that is Mesa's software renderer, on which a layer over the whole window (a
// dialog's backdrop) takes seconds to draw while a job keeps the processors busy. Painted
// without compositing, the same page takes milliseconds; only backdrop blur is not drawn. There
// every change to such a layer repaints the whole window, so the page is told: it opens its
// dialogs without fading them in, and shows a dialog's box a frame before it dims the window.
#include <filesystem>
#include <memory>

#include <webkit2/webkit2.h>

namespace kel {

// True when `dri` holds a render node (renderD*), the device of a graphics processor.
bool has_render_node(const std::filesystem::path& dri = "/dev/dri");

// Turns compositing off in `settings` when `dri` holds no render node; else leaves them be.
// True when it turned it off.
bool apply_paint_mode(WebKitSettings* settings, const std::filesystem::path& dri = "/dev/dri");

struct UserScriptDeleter {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptDeleter>;

// The script that marks the page's root data-paint="software" as soon as it exists.
UserScriptPtr software_paint_marker();

}  // namespace kel
