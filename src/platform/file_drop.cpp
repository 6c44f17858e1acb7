/*
 * Follows one drag from outside the program at a time through GTK's drag signals on the widget and
 * turns it into page events. A motion for a new drag that offers text/uri-list resets the shared
 * DropState and requests the data. The data's first arrival emits drag:enter, and later motions
 * emit drag:over. A drop requests the data again, and its arrival emits drag:drop and finishes the
 * drag. A leave is acted on only from an idle callback, so the drop that follows GTK's leave can
 * still cancel it.
 */
#include "platform/file_drop.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "platform/glib_handles.hpp"

namespace kel {
namespace {

GdkAtom uri_list_atom() {
  return gdk_atom_intern_static_string("text/uri-list");
}

// Walks the targets the drag offers and reports whether the uri-list type is among them.
bool offers_uri_list(GdkDragContext* context) {
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

// One drag from outside at a time.
struct DropState {
  EventSink* events = nullptr;
  GdkDragContext* context = nullptr;   // the drag being followed; compared, never dereferenced late
  GdkDragContext* finished = nullptr;  // the last drag that ended, whose late answers are swallowed
  // requested: the data was asked for during motion; entered: drag:enter was sent, so motions now
  // send drag:over; dropping: a drop waits for its data; leave_pending: a leave that no motion or
  // drop has cancelled yet.
  bool requested = false;
  bool entered = false;
  bool dropping = false;
  bool leave_pending = false;
  int x = 0;
  int y = 0;

  void reset() {
    context = nullptr;
    requested = entered = dropping = leave_pending = false;
  }
};

using StatePtr = std::shared_ptr<DropState>;

DropState& state_of(gpointer data) {
  return **static_cast<StatePtr*>(data);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  DropState& state = state_of(data);
  if (context != state.context) {
    // Drags started by a widget of this program, or offering no file list, return FALSE so the web
    // view handles them itself.
    if (gtk_drag_get_source_widget(context) || !offers_uri_list(context)) return FALSE;
    state.reset();
    state.context = context;
    state.finished = nullptr;  // a new drag may reuse the address of the last one
  }
  state.x = x;
  state.y = y;
  state.leave_pending = false;
  if (!state.entered) {
    // The enter event carries the paths: ask for them once.
    if (!state.requested) gtk_drag_get_data(widget, context, uri_list_atom(), time);
    state.requested = true;
  } else {
    state.events->emit("drag:over", {{"x", x}, {"y", y}});
  }
  // Every motion is answered with the copy action, so the source never moves or deletes its files.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  DropState& state = state_of(data);
  if (context != state.context) return;
  // Stopping the signal keeps the web view from seeing this leave.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // GTK sends a leave right before a drop; only a leave with no drop after it is one.
  state.leave_pending = true;
  // The idle callback gets its own shared_ptr copy, freed by the destroy notify, so the state is
  // still alive when the callback runs.
  auto* held = new StatePtr(*static_cast<StatePtr*>(data));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer pending) -> gboolean {
        DropState& later = **static_cast<StatePtr*>(pending);
        if (later.leave_pending) {
          later.finished = later.context;  // its paths may still be on their way
          later.reset();
          later.events->emit("drag:leave", nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer pending) { delete static_cast<StatePtr*>(pending); });
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                 gpointer data) {
  DropState& state = state_of(data);
  // Returning TRUE claims the drop; a drop of any other drag goes on to the web view.
  if (context != state.context) return FALSE;
  state.leave_pending = false;
  state.dropping = true;
  state.x = x;
  state.y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                      GtkSelectionData* selection, guint, guint time, gpointer data) {
  DropState& state = state_of(data);
  // Data for a drag that has already ended is stopped and dropped, so neither the page nor the web
  // view sees it.
  if (context == state.finished) {
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    return;
  }
  if (context != state.context) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  std::vector<std::string> paths;
  const gint length = gtk_selection_data_get_length(selection);
  // A length of zero or less (-1 when the transfer failed) leaves the path list empty.
  if (length > 0) {
    const auto* bytes = gtk_selection_data_get_data(selection);
    paths = uri_list_to_paths(
        std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)));
  }
  if (state.dropping) {
    const int x = state.x;
    const int y = state.y;
    // The drag is reset and marked finished before the event, so a repeated data answer for it is
    // swallowed.
    state.reset();
    state.finished = context;
    // Success TRUE and delete FALSE: the source keeps its files.
    gtk_drag_finish(context, TRUE, FALSE, time);
    state.events->emit("drag:drop", {{"paths", paths}, {"x", x}, {"y", y}});
    return;
  }
  // Data that arrives before a drop announces the drag once; repeats are ignored.
  if (!state.entered) {
    state.entered = true;
    state.events->emit("drag:enter", {{"paths", paths}, {"x", state.x}, {"y", state.y}});
  }
}

}  // namespace

std::vector<std::string> uri_list_to_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  // GLib splits the lines, trims them and leaves out comments.
  const GStrvPtr uris(g_uri_list_extract_uris(std::string(uri_list).c_str()));
  for (gchar** uri = uris.get(); *uri; ++uri) {
    gchar* host = nullptr;
    // URIs that are not file URIs, or that GLib cannot convert, give no path and are skipped. The
    // host, if any, is handed back here to be freed.
    GCharPtr path(g_filename_from_uri(*uri, &host, nullptr));
    GCharPtr owned_host(host);
    if (!path) continue;
    // A file URI naming another machine is no local file.
    if (host && *host && std::string_view(host) != "localhost" &&
        std::string_view(host) != g_get_host_name()) {
      continue;
    }
    paths.emplace_back(path.get());
  }
  return paths;
}

void attach_file_drop(GtkWidget* widget, EventSink& events) {
  // Each connection owns a heap StatePtr deleted with its closure, so the state lives as long as
  // any handler or pending idle callback still points at it.
  auto state = std::make_shared<DropState>();
  state->events = &events;
  auto connect = [&](const char* signal, GCallback callback) {
    g_signal_connect_data(
        widget, signal, callback, new StatePtr(state),
        [](gpointer data, GClosure*) { delete static_cast<StatePtr*>(data); }, GConnectFlags{});
  };
  connect("drag-motion", G_CALLBACK(on_motion));
  connect("drag-leave", G_CALLBACK(on_leave));
  connect("drag-drop", G_CALLBACK(on_drop));
  connect("drag-data-received", G_CALLBACK(on_data_received));
}

}  // namespace kel
