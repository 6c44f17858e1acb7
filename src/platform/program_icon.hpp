#pragma once
// The program's icon as the desktop gets it: on its windows, and in the user's icon theme beside
// the desktop entry. Made from the icon files built into the program (embedded_icons.hpp).
#include <string_view>
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/app_context.hpp"
#include "platform/desktop_entry_registry.hpp"
#include "platform/glib_handles.hpp"

namespace kel {

// The PNG renderings of at most `largest` pixels, smallest first; a damaged file is left out.
std::vector<GObjectPtr<GdkPixbuf>> program_icon_pixbufs(AssetTable icon_files, int largest);

// Every window made from now on shows the renderings up to 128 px; the desktop picks the size.
void use_program_icon(AssetTable icon_files);

// The icon theme files (paths without the leading "/") under the theme name `name`.
DesktopIcon desktop_icon(AssetTable icon_files, std::string_view name);

}  // namespace kel
