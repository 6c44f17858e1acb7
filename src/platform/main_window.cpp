/*
 * Builds the GTK application window and its single WebKit view, and carries out the window
 * operations on them. The constructor wires the window's signals to the caller's hooks.
 * create_web_view then prepares settings, scripts, page policy and inspector tracking before it
 * adds the view and loads the page. The destroy handlers clear window_ and view_, so every
 * operation first checks them and does nothing once the widgets are gone. devtools_open_ follows
 * the inspector's own signals, so a toggle matches what is on screen.
 */
#include "platform/main_window.hpp"

#include <string>

#include "platform/glib_handles.hpp"
#include "platform/page_policy.hpp"
#include "platform/paint_mode.hpp"

namespace kel {

MainWindow::MainWindow(GtkApplication* app, const AppContext& context,
                       WebKitWebContext* web_context, Hooks hooks)
    : context_(context), web_context_(web_context), hooks_(std::move(hooks)) {
  const WindowConfig& config = context.window;
  window_ = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(window_);
  // Converted to std::string so GTK gets a NUL-terminated C string.
  gtk_window_set_title(window, std::string(config.title).c_str());
  gtk_window_set_default_size(window, config.width, config.height);
  // Only the min fields are read, because only GDK_HINT_MIN_SIZE is passed; the rest stay zeroed.
  GdkGeometry minimum{};
  minimum.min_width = config.min_width;
  minimum.min_height = config.min_height;
  gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  // The window keeps the GTK theme's background: the menu bar has none of its own and shows the
  // window's through, under text in the theme's colour. The page's colour is the web view's.

  g_signal_connect_after(window_, "configure-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventConfigure*, gpointer self) -> gboolean {
                           // Runs after the default handler and gives the hook the position and
                           // size read back through geometry().
                           auto* main = static_cast<MainWindow*>(self);
                           if (main->hooks_.on_configure)
                             main->hooks_.on_configure(main->geometry());
                           return FALSE;
                         }),
                         this);
  // The hook is told of the close but cannot stop it, since the handler always returns FALSE.
  g_signal_connect(window_, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                     auto* main = static_cast<MainWindow*>(self);
                     if (main->hooks_.on_close_requested) main->hooks_.on_close_requested();
                     return FALSE;  // the close goes ahead
                   }),
                   this);
  // Once the window is destroyed, both pointers are cleared; the view goes with its window, and
  // every method checks these pointers before touching GTK.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* main = static_cast<MainWindow*>(self);
                     main->window_ = nullptr;
                     main->view_ = nullptr;
                   }),
                   this);
}

WebKitWebView* MainWindow::create_web_view(bool controlled_by_automation, double zoom) {
  if (!window_ || view_) return nullptr;
  GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  // The page cannot open windows by script, swipe through history, or reach other files or origins
  // from a file URL.
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
  const bool painted_in_software = apply_paint_mode(settings.get());
  // A driven page's console helps whoever reads the test output.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(),
                                                              controlled_by_automation);
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  // The marker script is added only when apply_paint_mode reported software painting.
  if (painted_in_software) {
    webkit_user_content_manager_add_script(content.get(), software_paint_marker().get());
  }

  // The context, settings, content manager and automation flag are passed as construction
  // properties; the automation flag cannot be set later.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                            "settings", settings.get(), "user-content-manager",
                                            content.get(), "is-controlled-by-automation",
                                            controlled_by_automation ? TRUE : FALSE, nullptr));
  // Set before any handler below can run, so the view's destroy handler can compare against it.
  view_ = view;

  // Painted until the page draws.
  GdkRGBA background{};
  // A background that does not parse as a colour leaves WebKit's default in place.
  if (gdk_rgba_parse(&background, std::string(context_.window.background).c_str())) {
    webkit_web_view_set_background_color(view, &background);
  }
  // Attached before the load below, so the first navigation already goes through the policy.
  apply_page_policy(view);

  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
  // Both open-window (detached) and attach (docked) mean the inspector is on screen; returning
  // FALSE lets WebKit carry on with its own handling.
  auto opened = +[](WebKitWebInspector*, gpointer self) -> gboolean {
    static_cast<MainWindow*>(self)->devtools_open_ = true;
    return FALSE;
  };
  g_signal_connect(inspector, "open-window", G_CALLBACK(opened), this);
  g_signal_connect(inspector, "attach", G_CALLBACK(opened), this);
  // Clearing the flag when the user closes the inspector makes the next toggle open it rather than
  // close it.
  g_signal_connect(inspector, "closed", G_CALLBACK(+[](WebKitWebInspector*, gpointer self) {
                     static_cast<MainWindow*>(self)->devtools_open_ = false;
                   }),
                   this);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer self) {
                     auto* main = static_cast<MainWindow*>(self);
                     // view_ is cleared only when it still points at this widget.
                     if (main->view_ == WEBKIT_WEB_VIEW(widget)) main->view_ = nullptr;
                   }),
                   this);

  if (controlled_by_automation) {
    // The driver closes its browsing context at the end of a session: that closes the window.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* main = static_cast<MainWindow*>(self);
                       if (main->hooks_.on_close_requested) main->hooks_.on_close_requested();
                       // The hook runs first, while the window and view still exist; destroying
                       // the window then clears both pointers through the destroy handler.
                       main->destroy();
                     }),
                     this);
  }
  // The hook runs before zoom, insertion and load, so anything it connects sees the first
  // navigation.
  if (hooks_.on_view_created) hooks_.on_view_created(view);
  webkit_web_view_set_zoom_level(view, zoom);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  // Loading comes last, once the view is configured, in the window and shown.
  webkit_web_view_load_uri(view, page_url(context_.window).c_str());
  return view;
}

void MainWindow::set_title(std::string_view title) {
  if (window_) gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
}

void MainWindow::restore(const BoundsRestore& bounds) {
  if (!window_) return;
  if (bounds.size) {
    gtk_window_resize(GTK_WINDOW(window_), window_pixels(bounds.size->first),
                      window_pixels(bounds.size->second));
  }
  if (bounds.position) {
    gtk_window_move(GTK_WINDOW(window_), window_pixels(bounds.position->first),
                    window_pixels(bounds.position->second));
  }
}

void MainWindow::show() {
  if (window_) gtk_widget_show(window_);
}

void MainWindow::present() {
  if (!window_) return;
  // Deiconifying first brings a minimised window back before it is shown and raised.
  gtk_window_deiconify(GTK_WINDOW(window_));
  gtk_widget_show(window_);
  gtk_window_present(GTK_WINDOW(window_));
}

void MainWindow::destroy() {
  if (window_) gtk_widget_destroy(window_);
}

void MainWindow::execute_editing_command(const char* command) {
  if (view_) webkit_web_view_execute_editing_command(view_, command);
}

std::optional<GdkWindowState> MainWindow::window_state() const {
  GdkWindow* surface = window_ ? gtk_widget_get_window(window_) : nullptr;
  if (!surface) return std::nullopt;
  return gdk_window_get_state(surface);
}

// Needs a live window_: measure checks for one first, and the configure handler only runs while
// the window exists.
WindowGeometry MainWindow::geometry() const {
  WindowGeometry geometry;
  gtk_window_get_position(GTK_WINDOW(window_), &geometry.x, &geometry.y);
  gtk_window_get_size(GTK_WINDOW(window_), &geometry.width, &geometry.height);
  return geometry;
}

std::optional<WindowMeasure> MainWindow::measure() const {
  if (!window_) return std::nullopt;
  WindowMeasure measure;
  const std::optional<GdkWindowState> state = window_state();
  // Counts as not minimised when the window has no GdkWindow yet, because window_state gives
  // nullopt.
  measure.minimised = state && (*state & GDK_WINDOW_STATE_ICONIFIED);
  const WindowGeometry place = geometry();
  // A negative size is refused before the cast, which would otherwise wrap to a huge unsigned
  // value.
  if (place.width < 0 || place.height < 0) return std::nullopt;
  measure.x = place.x;
  measure.y = place.y;
  measure.width = static_cast<unsigned>(place.width);
  measure.height = static_cast<unsigned>(place.height);
  return measure;
}

void MainWindow::reload() {
  if (!view_) return;
  // The reload goes through the page's own script, with no callback, so its result is never read.
  webkit_web_view_evaluate_javascript(view_, "location.reload()", -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

void MainWindow::toggle_devtools() {
  if (!view_) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(view_);
  // The decision rests on the tracked flag, which the inspector signals keep in step, and not on a
  // query to the inspector.
  if (devtools_open_) {
    webkit_web_inspector_close(inspector);
    devtools_open_ = false;
  } else {
    webkit_web_inspector_show(inspector);
    devtools_open_ = true;
  }
}

void MainWindow::toggle_fullscreen() {
  if (!window_) return;
  const std::optional<GdkWindowState> state = window_state();
  // With no GdkWindow the state is nullopt, so the call enters fullscreen.
  if (state && (*state & GDK_WINDOW_STATE_FULLSCREEN)) {
    gtk_window_unfullscreen(GTK_WINDOW(window_));
  } else {
    gtk_window_fullscreen(GTK_WINDOW(window_));
  }
}

void MainWindow::apply_zoom(double factor) {
  if (view_) webkit_web_view_set_zoom_level(view_, factor);
}

}  // namespace kel
