/*
 * Checks the menu bar model from build_menu_bar, the accelerator strings from menu_shortcuts, and
 * the actions that add_menu_actions adds to a map. read_bar flattens the bar's submenu and section
 * links into one list of items per menu, which the layout tests compare field by field. One test
 * needs a display: it registers a GtkApplication, installs the bar, shows a window and sends
 * synthesized key presses through GTK to count which actions fire. The last test activates actions
 * on a plain GSimpleActionGroup and checks what MenuEvents does with them: app events, window
 * calls, the opener and the zoom state.
 */
#include "platform/app_menu.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/app_fakes.hpp"
#include "app/app_state.hpp"
#include "app/menu_events.hpp"
#include "gtk_test_support.hpp"
#include "platform/glib_handles.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

// One menu entry as read_bar reports it; all three fields empty marks a separator between
// sections.
struct Item {
  std::string label;
  std::string action;
  std::string accel;
};

// Returns an empty string when the item has no such attribute or it is not of type "s", so an item
// without a shortcut reads as an empty accel.
std::string text_attribute(GMenuModel* model, int index, const char* name) {
  gchar* value = nullptr;
  if (!g_menu_model_get_item_attribute(model, index, name, "s", &value)) return {};
  // GCharPtr holds the string the call allocated while it is copied into the returned std::string.
  GCharPtr owned(value);
  return owned.get();
}

// Each menu as its items, a separator being an item with an empty label.
std::vector<std::pair<std::string, std::vector<Item>>> read_bar(GMenuModel* bar) {
  std::vector<std::pair<std::string, std::vector<Item>>> menus;
  for (int m = 0; m < g_menu_model_get_n_items(bar); ++m) {
    // The link comes back as a new reference, which GObjectPtr holds until the menu has been read.
    GObjectPtr<GMenuModel> menu(g_menu_model_get_item_link(bar, m, G_MENU_LINK_SUBMENU));
    std::vector<Item> items;
    for (int s = 0; s < g_menu_model_get_n_items(menu.get()); ++s) {
      GObjectPtr<GMenuModel> section(
          g_menu_model_get_item_link(menu.get(), s, G_MENU_LINK_SECTION));
      // A blank Item goes before every section after the first, so sections [a, b] and [c] read as
      // a, b, {}, c, matching the {} entries in the expected layout.
      if (s > 0) items.push_back({});
      for (int i = 0; i < g_menu_model_get_n_items(section.get()); ++i) {
        items.push_back({text_attribute(section.get(), i, G_MENU_ATTRIBUTE_LABEL),
                         text_attribute(section.get(), i, G_MENU_ATTRIBUTE_ACTION),
                         text_attribute(section.get(), i, "accel")});
      }
    }
    // The top-level item's own label names the menu, such as "文件".
    menus.emplace_back(text_attribute(bar, m, G_MENU_ATTRIBUTE_LABEL), std::move(items));
  }
  return menus;
}

TEST(AppMenu, LayoutTextsActionsAndShortcuts) {
  GObjectPtr<GMenuModel> bar(build_menu_bar("墨简"));
  const auto menus = read_bar(bar.get());
  const std::vector<std::pair<std::string, std::vector<Item>>> expected = {
      {"文件",
       {{"添加图片…", "app.add-files", "<Control>o"},
        {"添加文件夹…", "app.add-folder", "<Control><Shift>o"},
        {},
        {"退出", "app.quit", "<Control>q"}}},
      {"编辑",
       {{"撤销", "app.undo", "<Control>z"},
        {"重做", "app.redo", "<Control><Shift>z"},
        {},
        {"剪切", "app.cut", "<Control>x"},
        {"复制", "app.copy", "<Control>c"},
        {"粘贴", "app.paste", "<Control>v"},
        {"全选", "app.select-all", "<Control>a"}}},
      {"视图",
       {{"重新载入", "app.reload", "<Control>r"},
        {"开发者工具", "app.devtools", "<Control><Shift>i"},
        {},
        {"实际大小", "app.zoom-reset", "<Control>0"},
        {"放大", "app.zoom-in", "<Control>plus"},
        {"缩小", "app.zoom-out", "<Control>minus"},
        {},
        {"全屏", "app.fullscreen", ""}}},
      {"设置", {{"设置…", "app.settings", "<Control>comma"}}},
      {"帮助",
       {{"检查更新…", "app.check-update", ""},
        {"赞助作者", "app.sponsor", ""},
        {"关于 墨简", "app.about", ""}}},
  };
  // The counts are asserted before indexing, so a missing menu or item stops the loop instead of
  // reading past the end.
  ASSERT_EQ(menus.size(), expected.size());
  for (std::size_t m = 0; m < expected.size(); ++m) {
    EXPECT_EQ(menus[m].first, expected[m].first);
    ASSERT_EQ(menus[m].second.size(), expected[m].second.size()) << expected[m].first;
    for (std::size_t i = 0; i < expected[m].second.size(); ++i) {
      EXPECT_EQ(menus[m].second[i].label, expected[m].second[i].label);
      EXPECT_EQ(menus[m].second[i].action, expected[m].second[i].action);
      // A mismatch is tagged with the item's label, because several items have an empty accel.
      EXPECT_EQ(menus[m].second[i].accel, expected[m].second[i].accel) << menus[m].second[i].label;
    }
  }
}

TEST(AppMenu, AboutItemCarriesTheDisplayName) {
  // The about label must be "关于 " followed by the display name exactly as given, for a Latin name
  // and a Chinese one alike.
  for (const char* name : {"Kelvanto", "墨簡"}) {
    GObjectPtr<GMenuModel> bar(build_menu_bar(name));
    const auto menus = read_bar(bar.get());
    // The about item is taken as the last item of the last menu.
    EXPECT_EQ(menus.back().second.back().label, std::string("关于 ") + name);
  }
}

TEST(AppMenu, EveryShortcutIsAValidAccelerator) {
  // Every shortcut needs at least one accelerator. gtk_accelerator_parse leaves key at 0 when it
  // cannot parse the string, and each accelerator must include Control.
  for (const MenuShortcut& shortcut : menu_shortcuts()) {
    ASSERT_FALSE(shortcut.accelerators.empty()) << shortcut.id;
    for (const char* accel : shortcut.accelerators) {
      guint key = 0;
      GdkModifierType mods{};
      gtk_accelerator_parse(accel, &key, &mods);
      EXPECT_NE(key, 0u) << accel;
      EXPECT_TRUE(mods & GDK_CONTROL_MASK) << accel;
    }
  }
}

// A key as the keyboard sends it: its key code and the modifiers held, Shift included when the
// character sits on the key's second level.
struct Keystroke {
  guint keyval;
  GdkModifierType held;
};

// Sends the keystroke through GTK's event handling to the window, as a key press from the
// display would come.
void press(GtkWidget* window, Keystroke stroke) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkKeymapKey* keys = nullptr;
  int count = 0;
  // The keymap supplies a hardware keycode and group for the keyval. The ASSERT only leaves press,
  // so the caller's count check then reports the key as doing nothing.
  ASSERT_TRUE(gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), stroke.keyval,
                                                &keys, &count) &&
              count > 0)
      << gdk_keyval_name(stroke.keyval) << " is on no key";
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // The window gets an extra reference because gdk_event_free drops the event's reference to it.
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = stroke.keyval;
  event->key.state = stroke.held;
  // The first keymap entry found is the one used for the keycode and group.
  event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  event->key.group = static_cast<guint8>(keys[0].group);
  // The entries array is freed once its keycode and group have been copied into the event.
  g_free(keys);
  // The event is attributed to the keyboard of the display's default seat.
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // The press is dispatched at once, so any action it triggers has run before this returns.
  gtk_main_do_event(event);
  gdk_event_free(event);
}

TEST(AppMenu, TheZoomKeysOfEveryBrowserWorkOnceTheBarIsInstalled) {
  KEL_NEED_DISPLAY();
  // NON_UNIQUE skips the check for another running instance under the same id.
  GObjectPtr<GtkApplication> app(
      gtk_application_new("cn.marlowtek.kelvanto.menutest", G_APPLICATION_NON_UNIQUE));
  ASSERT_TRUE(g_application_register(G_APPLICATION(app.get()), nullptr, nullptr));
  std::vector<std::string> activated;
  add_menu_actions(G_ACTION_MAP(app.get()),
                   [&](std::string_view id) { activated.emplace_back(id); });
  GObjectPtr<GMenuModel> bar(build_menu_bar("墨简"));
  install_menu_bar(app.get(), bar.get());
  GtkWidget* window = gtk_application_window_new(app.get());
  gtk_widget_show_all(window);
  // Pending events are handled without blocking until none are left, so the window is shown before
  // any key is sent.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  const auto control = GDK_CONTROL_MASK;
  // Unlike control, this holds both Control and Shift; "Ctrl++" needs Shift because the plus
  // character sits on a key's second level.
  const auto shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  const std::pair<const char*, Keystroke> keys[] = {
      {"Ctrl+=", {GDK_KEY_equal, control}},
      {"Ctrl++", {GDK_KEY_plus, shift}},
      {"Ctrl+keypad +", {GDK_KEY_KP_Add, control}},
      {"Ctrl+-", {GDK_KEY_minus, control}},
      {"Ctrl+keypad -", {GDK_KEY_KP_Subtract, control}},
      {"Ctrl+0", {GDK_KEY_0, control}},
  };
  // In the order of keys: the three plus forms zoom in, the two minus forms zoom out and 0 resets.
  const std::vector<std::string> expected = {"zoom-in",  "zoom-in",  "zoom-in",
                                             "zoom-out", "zoom-out", "zoom-reset"};
  for (const auto& [name, stroke] : keys) {
    SCOPED_TRACE(name);
    // Each press must add exactly one activation, so a key that fires nothing or fires twice fails
    // on its own line.
    const std::size_t before = activated.size();
    press(window, stroke);
    EXPECT_EQ(activated.size(), before + 1) << name << " did nothing";
  }
  EXPECT_EQ(activated, expected);
  gtk_widget_destroy(window);
}

TEST(AppMenu, ActivatingActionsReachesTheMenuEvents) {
  test::TempDir dir;
  // The state is loaded from a settings file inside the temporary directory.
  auto state = load_app_state(dir.path() / "settings.json");
  test::RecordingEvents events;
  test::FakeOpener opener;
  test::RecordingWindow window;
  MenuEvents menu(*state, events, opener, window);
  std::vector<std::string> platform_items;

  GObjectPtr<GSimpleActionGroup> group(g_simple_action_group_new());
  // Quit and copy are recorded before being passed on, so the test can see that these system items
  // reach the callback.
  add_menu_actions(G_ACTION_MAP(group.get()), [&](std::string_view id) {
    if (id == system_item::kQuit || id == system_item::kCopy) platform_items.emplace_back(id);
    menu.on_menu_event(id);
  });
  auto activate = [&](const char* id) {
    g_action_group_activate_action(G_ACTION_GROUP(group.get()), id, nullptr);
  };

  // Fifteen presses leave the zoom at 3.0, while the window still gets one zoom call for every
  // press.
  for (int press = 0; press < 15; ++press) activate("zoom-in");
  EXPECT_EQ(state->zoom.copy(), 3.0);
  EXPECT_EQ(window.zooms.size(), 15u);
  activate("zoom-reset");
  EXPECT_EQ(state->zoom.copy(), 1.0);
  activate("about");
  activate("add-files");
  activate("devtools");
  activate("devtools");
  activate("fullscreen");
  activate("reload");
  activate("sponsor");
  activate("quit");
  activate("copy");

  // Of all the activations, only about and add-files become app events, and about carries a null
  // payload.
  ASSERT_EQ(events.events.size(), 2u);
  EXPECT_EQ(events.events[0].first, "menu:about");
  EXPECT_TRUE(events.events[0].second.is_null());
  EXPECT_EQ(events.events[1].first, "menu:add-files");
  EXPECT_EQ(window.calls,
            (std::vector<std::string>{"devtools", "devtools", "fullscreen", "reload"}));
  // Sponsor opens one url through the opener and nothing else.
  EXPECT_EQ(opener.calls, (std::vector<std::pair<std::string, std::string>>{
                              {"url", "https://app.marlowtek.cn/sponsor/"}}));
  EXPECT_EQ(platform_items, (std::vector<std::string>{"quit", "copy"}));
  // Every item of the bar has its action.
  for (const char* id : {"add-files", "add-folder", "quit", "undo", "redo", "cut", "copy", "paste",
                         "select-all", "reload", "devtools", "zoom-reset", "zoom-in", "zoom-out",
                         "fullscreen", "settings", "check-update", "sponsor", "about"}) {
    // Every id listed must exist in the group, whether or not it was activated above.
    EXPECT_TRUE(g_action_group_has_action(G_ACTION_GROUP(group.get()), id)) << id;
  }
}

}  // namespace
}  // namespace kel
