#pragma once
// Files dragged from outside onto the web view reach the page as the events drag:enter
// {paths, x, y}, drag:over {x, y}, drag:drop {paths, x, y} and drag:leave, and never reach the
// web view itself, so a dropped file is never opened as a page. Drags that start inside the
// page, or carry no file list, are left to the web view.
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>

#include "app/platform_services.hpp"

namespace kel {

// The local file paths of a text/uri-list: comment lines, empty lines and URIs that are no
// local file are skipped; percent-escapes are decoded.
std::vector<std::string> uri_list_to_paths(std::string_view uri_list);

// `events` must outlive the widget.
void attach_file_drop(GtkWidget* widget, EventSink& events);

}  // namespace kel
