#pragma once
// The native menu bar: five menus built as a GMenu model whose items activate actions named
// after the item ids. The items the platform provides (quit and the editing items) have ids of
// their own that the menu events do not know.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

namespace system_item {
inline constexpr std::string_view kQuit = "quit";
inline constexpr std::string_view kUndo = "undo";
inline constexpr std::string_view kRedo = "redo";
inline constexpr std::string_view kCut = "cut";
inline constexpr std::string_view kCopy = "copy";
inline constexpr std::string_view kPaste = "paste";
inline constexpr std::string_view kSelectAll = "select-all";
}  // namespace system_item

// The prefix under which the actions are installed (the application's own action map).
inline constexpr std::string_view kMenuActionPrefix = "app.";

// The application action of menu item `id`.
std::string action_name(std::string_view id);

struct MenuShortcut {
  std::string_view id;
  std::vector<const char*> accelerators;  // GTK accelerator texts; the first is shown
};

// Every item with a shortcut; Ctrl stands for CmdOrCtrl.
const std::vector<MenuShortcut>& menu_shortcuts();

// A new menu bar model. The about item reads "关于 " and the display name.
GMenuModel* build_menu_bar(std::string_view display_name);

// Makes `bar` the application's menu bar and gives every item its shortcuts. Setting a bar makes
// the one shortcut an item shows the only one of its action, so the others go in after it.
void install_menu_bar(GtkApplication* app, GMenuModel* bar);

// Adds one action per item, and per platform item, to `map`; activating it calls `on_item` with
// the item's id.
void add_menu_actions(GActionMap* map, std::function<void(std::string_view id)> on_item);

}  // namespace kel
