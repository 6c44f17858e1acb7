/*
 * Builds the native menu bar from one static layout table. build_menu_bar turns the table into a
 * GMenu model whose items point at actions named "app." plus the item id. add_menu_actions makes a
 * GSimpleAction, named by the bare id, for each layout item, and every action shares one handler.
 * install_menu_bar sets the model on the application and binds the accelerators listed in
 * menu_shortcuts. The id links the layout entry, its action and its shortcut row, so a new item
 * needs an id in the layout and, if it has a shortcut, a row in menu_shortcuts.
 */
#include "platform/app_menu.hpp"

#include <memory>
#include <string>

#include "app/menu_events.hpp"
#include "platform/glib_handles.hpp"

namespace kel {
namespace {

// A layout item. A default-constructed Entry has an empty id, and both build_menu_bar and
// add_menu_actions treat it as a separator.
struct Entry {
  std::string_view id;  // empty: a separator
  std::string_view label;
};

constexpr Entry kSeparator{};

// The menus in bar order, each title with its items. The table is built on the first call and kept
// for the life of the process.
const std::vector<std::pair<std::string_view, std::vector<Entry>>>& menu_layout() {
  static const std::vector<std::pair<std::string_view, std::vector<Entry>>> layout = {
      {"文件",
       {{menu_id::kAddFiles, "添加图片…"},
        {menu_id::kAddFolder, "添加文件夹…"},
        kSeparator,
        {system_item::kQuit, "退出"}}},
      {"编辑",
       {{system_item::kUndo, "撤销"},
        {system_item::kRedo, "重做"},
        kSeparator,
        {system_item::kCut, "剪切"},
        {system_item::kCopy, "复制"},
        {system_item::kPaste, "粘贴"},
        {system_item::kSelectAll, "全选"}}},
      {"视图",
       {{menu_id::kReload, "重新载入"},
        {menu_id::kDevtools, "开发者工具"},
        kSeparator,
        {menu_id::kZoomReset, "实际大小"},
        {menu_id::kZoomIn, "放大"},
        {menu_id::kZoomOut, "缩小"},
        kSeparator,
        {menu_id::kFullscreen, "全屏"}}},
      {"设置", {{menu_id::kSettings, "设置…"}}},
      {"帮助",
       {{menu_id::kCheckUpdate, "检查更新…"},
        {menu_id::kSponsor, "赞助作者"},
        {menu_id::kAbout, ""}}},  // the label carries the display name
  };
  return layout;
}

// Returns the first accelerator of the id's shortcut row, or null when the id has no row. For
// example, kZoomIn shows "<Control>plus", while equal and KP_Add are also bound by
// install_menu_bar.
const char* shown_accelerator(std::string_view id) {
  for (const MenuShortcut& shortcut : menu_shortcuts()) {
    if (shortcut.id == id) return shortcut.accelerators.front();
  }
  return nullptr;
}

}  // namespace

// For example, system_item::kQuit gives "app.quit".
std::string action_name(std::string_view id) {
  return std::string(kMenuActionPrefix) + std::string(id);
}

// Layout items with no row here get no shortcut, for example kFullscreen, kCheckUpdate, kSponsor
// and kAbout.
const std::vector<MenuShortcut>& menu_shortcuts() {
  static const std::vector<MenuShortcut> shortcuts = {
      {menu_id::kAddFiles, {"<Control>o"}},
      {menu_id::kAddFolder, {"<Control><Shift>o"}},
      {menu_id::kReload, {"<Control>r"}},
      {menu_id::kDevtools, {"<Control><Shift>i"}},
      {menu_id::kZoomReset, {"<Control>0", "<Control>KP_0"}},
      // Plus sits on the "=" key of most layouts.
      {menu_id::kZoomIn, {"<Control>plus", "<Control>equal", "<Control>KP_Add"}},
      {menu_id::kZoomOut, {"<Control>minus", "<Control>KP_Subtract"}},
      {menu_id::kSettings, {"<Control>comma"}},
      {system_item::kQuit, {"<Control>q"}},
      {system_item::kUndo, {"<Control>z"}},
      {system_item::kRedo, {"<Control><Shift>z", "<Control>y"}},
      {system_item::kCut, {"<Control>x"}},
      {system_item::kCopy, {"<Control>c"}},
      {system_item::kPaste, {"<Control>v"}},
      {system_item::kSelectAll, {"<Control>a"}},
  };
  return shortcuts;
}

// Returns a new reference, which the caller must release. install_menu drops it after installing
// the bar.
GMenuModel* build_menu_bar(std::string_view display_name) {
  GMenu* bar = g_menu_new();
  for (const auto& [title, entries] : menu_layout()) {
    GObjectPtr<GMenu> menu(g_menu_new());
    // Separators split a menu into sections.
    GObjectPtr<GMenu> section(g_menu_new());
    // Appends the section built so far to the menu, which keeps its own reference to it, and then
    // starts a fresh section.
    auto close_section = [&] {
      g_menu_append_section(menu.get(), nullptr, G_MENU_MODEL(section.get()));
      section.reset(g_menu_new());
    };
    for (const Entry& entry : entries) {
      if (entry.id.empty()) {
        close_section();
        continue;
      }
      // For a display name N, the about item reads "关于 N". Every other item uses its label from
      // the table.
      const std::string label = entry.id == menu_id::kAbout
                                    ? std::string("关于 ").append(display_name)
                                    : std::string(entry.label);
      GObjectPtr<GMenuItem> item(g_menu_item_new(label.c_str(), action_name(entry.id).c_str()));
      // The "accel" attribute only shows the shortcut beside the item. The key binding itself
      // comes from install_menu_bar.
      if (const char* accel = shown_accelerator(entry.id)) {
        g_menu_item_set_attribute(item.get(), "accel", "s", accel);
      }
      g_menu_append_item(section.get(), item.get());
    }
    // Closes the last section, which has no separator after it.
    close_section();
    g_menu_append_submenu(bar, std::string(title).c_str(), G_MENU_MODEL(menu.get()));
  }
  return G_MENU_MODEL(bar);
}

void install_menu_bar(GtkApplication* app, GMenuModel* bar) {
  gtk_application_set_menubar(app, bar);
  for (const MenuShortcut& shortcut : menu_shortcuts()) {
    // Copies the list and appends the null terminator that GTK requires. Each action then gets its
    // full list, for example three accelerators for zoom in.
    std::vector<const char*> accels = shortcut.accelerators;
    accels.push_back(nullptr);
    gtk_application_set_accels_for_action(app, action_name(shortcut.id).c_str(), accels.data());
  }
}

// Covers every non-separator layout entry, including quit and the editing items. One heap function
// is shared through shared_ptr copies, so it lives as long as the last connection that uses it.
void add_menu_actions(GActionMap* map, std::function<void(std::string_view id)> on_item) {
  auto handler = std::make_shared<std::function<void(std::string_view)>>(std::move(on_item));
  for (const auto& [title, entries] : menu_layout()) {
    for (const Entry& entry : entries) {
      if (entry.id.empty()) continue;
      // The action has no parameter type, so "activate" carries no parameter. Its name is the bare
      // id, and the map adds its own prefix.
      GObjectPtr<GSimpleAction> action(g_simple_action_new(std::string(entry.id).c_str(), nullptr));
      // Each connection owns its own heap copy of the shared pointer.
      auto* bound = new std::shared_ptr<std::function<void(std::string_view)>>(handler);
      g_signal_connect_data(
          action.get(), "activate", G_CALLBACK(+[](GSimpleAction* self, GVariant*, gpointer data) {
            // The action's name equals entry.id, so on_item receives the layout id.
            const auto& fn =
                *static_cast<std::shared_ptr<std::function<void(std::string_view)>>*>(data);
            (*fn)(g_action_get_name(G_ACTION(self)));
          }),
          bound,
          [](gpointer data, GClosure*) {
            // Destroy notify: releases this connection's share of the handler.
            delete static_cast<std::shared_ptr<std::function<void(std::string_view)>>*>(data);
          },
          GConnectFlags{});
      // The map takes its own reference. GObjectPtr releases ours at the end of the iteration.
      g_action_map_add_action(map, G_ACTION(action.get()));
    }
  }
}

}  // namespace kel
