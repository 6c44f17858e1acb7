/*
 * Checks that DesktopEntryRegistry, driven through the context-menu functions, writes, rewrites
 * and removes one desktop entry under a given data folder, along with optional theme icon files.
 * Each test builds a registry on a temporary folder and supplies the program path through
 * program_at. It then reads the entry back with parse_entry, which uses GLib's key-file parser and
 * expands Exec the way a launcher does, so the checks see the command a desktop would run rather
 * than the raw text. Failure cases put a file or directory where the registry wants to write and
 * compare the exact error message, and several tests count folder entries to show nothing else was
 * left behind.
 */
#include "platform/desktop_entry_registry.hpp"

#include <gtest/gtest.h>

#include <glib.h>
#include <filesystem>
#include <set>

#include "app/context_menu.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Wraps a fixed path as a ProgramPathSource that always succeeds, so a test can pick any program
// path, however awkward, without depending on where the test binary lives.
ProgramPathSource program_at(std::string path) {
  return [path] { return Result<std::string>(path); };
}

// Returns the file's raw bytes as a string so a test can search the entry's text directly, beneath
// what the key-file parser shows.
std::string read_text(const fs::path& path) {
  const std::vector<std::uint8_t> bytes = test::read_file(path.string());
  return std::string(bytes.begin(), bytes.end());
}

struct ParsedEntry {
  std::string name;
  std::string icon;
  std::vector<std::string> argv;  // Exec after field codes, as a launcher would split it
  std::vector<std::string> mime_types;
  // Stays false when the key is missing, because g_key_file_get_boolean then returns FALSE.
  bool no_display = false;
};

// Reads the entry with GLib's own key-file parser and expands Exec the way launchers do:
// "%%" is a percent sign, "%F" the chosen files (here one), then shell-style splitting.
ParsedEntry parse_entry(const fs::path& path) {
  ParsedEntry parsed;
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  // A load failure is reported but does not stop the test; the getters below then simply return
  // empty values.
  EXPECT_TRUE(g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error))
      << (error ? error->message : "");
  g_clear_error(&error);
  // A missing key gives an empty string rather than null, which is why the icon check expects ""
  // when no icon was given.
  auto get = [&](const char* key) {
    gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    std::string text = value ? value : "";
    g_free(value);
    return text;
  };
  parsed.name = get(G_KEY_FILE_DESKTOP_KEY_NAME);
  parsed.icon = get(G_KEY_FILE_DESKTOP_KEY_ICON);
  const std::string exec = get(G_KEY_FILE_DESKTOP_KEY_EXEC);
  parsed.no_display = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP,
                                             G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, nullptr);
  gsize count = 0;
  gchar** mimes = g_key_file_get_string_list(file, G_KEY_FILE_DESKTOP_GROUP,
                                             G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, &count, nullptr);
  // The loop is bounded by the count GLib reports for the split MimeType list.
  for (gsize i = 0; i < count; ++i) parsed.mime_types.emplace_back(mimes[i]);
  g_strfreev(mimes);
  g_key_file_free(file);

  std::string expanded;
  // Example: Exec=a%%b %F becomes a%b '/tmp/picked file.png'. A percent followed by any other
  // character is dropped together with that character, while a lone percent at the very end is
  // kept as text.
  for (std::size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '%' && i + 1 < exec.size()) {
      ++i;
      if (exec[i] == '%') expanded += '%';
      // The picked path is quoted so the shell-style split keeps its space, making the expected
      // argv element exactly /tmp/picked file.png.
      if (exec[i] == 'F') expanded += "'/tmp/picked file.png'";
    } else {
      expanded += exec[i];
    }
  }
  gchar** argv = nullptr;
  // Shell-style splitting undoes whatever quoting and escaping the registry wrote, so argv shows
  // whether the program path survived as one argument.
  EXPECT_TRUE(g_shell_parse_argv(expanded.c_str(), nullptr, &argv, &error))
      << exec << ": " << (error ? error->message : "");
  g_clear_error(&error);
  for (gchar** arg = argv; arg && *arg; ++arg) parsed.argv.emplace_back(*arg);
  g_strfreev(argv);
  return parsed;
}

// The entry runs the program on the picked file and is hidden from application menus through
// NoDisplay. It lists eleven types: ten image types, plus inode/directory for folders.
TEST(DesktopEntryRegistry, RegisterWritesOneEntryForImagesAndFolders) {
  test::TempDir dir;
  const fs::path applications = dir.path() / "share" / "applications";
  DesktopEntryRegistry registry(dir.path() / "share");
  // Nothing has been written yet, so the installed check must start out false.
  EXPECT_FALSE(context_menu_installed(registry));

  ASSERT_TRUE(register_context_menu(registry, program_at("/opt/kelvanto/kelvanto")).ok());
  EXPECT_TRUE(context_menu_installed(registry));
  EXPECT_EQ(registry.entry_path(), applications / "cn.marlowtek.kelvanto-compress.desktop");

  const ParsedEntry entry = parse_entry(registry.entry_path());
  EXPECT_EQ(entry.name, "用墨简压缩图片");
  EXPECT_EQ(entry.argv,
            (std::vector<std::string>{"/opt/kelvanto/kelvanto", "/tmp/picked file.png"}));
  EXPECT_EQ(entry.mime_types,
            (std::vector<std::string>{"image/jpeg", "image/png", "image/webp", "image/avif",
                                      "image/tiff", "image/gif", "image/bmp", "image/heic",
                                      "image/heif", "image/svg+xml", "inode/directory"}));
  EXPECT_TRUE(entry.no_display);
  EXPECT_EQ(entry.icon, "") << "no icon was given";
  // Only the entry itself: no temporary files left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(applications), fs::directory_iterator()), 1);
}

TEST(DesktopEntryRegistry, ExecKeepsAwkwardPathsWhole) {
  // Each path holds characters that the key-file format, Exec quoting or field-code expansion
  // treat specially: spaces, quotes, shell expansions, a backslash, a literal %F, a semicolon and
  // equals sign, a newline and tab, a leading space and non-ASCII text. Each path must come back
  // as one unchanged argv element.
  const std::vector<std::string> programs = {
      "/opt/Kel vanto/kelvanto",   "/opt/a\"b/kelvanto",
      "/opt/$HOME/`id`/kelvanto",  "/opt/back\\slash/kelvanto",
      "/opt/100%/kel%Fvanto",      "/opt/it's/kelvanto",
      "/opt/semi;colon=/kelvanto", "/opt/line\nbreak\ttab/kelvanto",
      " /leading space",           "/opt/墨简/kelvanto",
  };
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    // A fresh folder for each path keeps one case's entry from masking another case's failure.
    test::TempDir dir;
    DesktopEntryRegistry registry(dir.path());
    ASSERT_TRUE(register_context_menu(registry, program_at(program)).ok());
    const ParsedEntry entry = parse_entry(registry.entry_path());
    EXPECT_EQ(entry.argv, (std::vector<std::string>{program, "/tmp/picked file.png"}));
  }
}

// A second registry on the same folder stands for a later run. The entry must be replaced whole
// rather than merged, so the old path appears nowhere in the text.
TEST(DesktopEntryRegistry, RegisteringAgainRewritesTheProgram) {
  test::TempDir dir;
  DesktopEntryRegistry first(dir.path());
  ASSERT_TRUE(register_context_menu(first, program_at("/old/kelvanto")).ok());
  // A later run of a moved program.
  DesktopEntryRegistry second(dir.path());
  ASSERT_TRUE(register_context_menu(second, program_at("/new/kelvanto")).ok());
  const ParsedEntry entry = parse_entry(second.entry_path());
  EXPECT_EQ(entry.argv.front(), "/new/kelvanto");
  // 11 is the full type list, so rewriting neither drops nor duplicates types.
  EXPECT_EQ(entry.mime_types.size(), 11u);
  const std::string text = read_text(second.entry_path());
  EXPECT_EQ(text.find("/old/"), std::string::npos);
}

TEST(DesktopEntryRegistry, UnregisterRemovesTheEntry) {
  test::TempDir dir;
  DesktopEntryRegistry registry(dir.path());
  // Unregistering when nothing is installed must succeed quietly.
  unregister_context_menu(registry);  // nothing there: no failure
  ASSERT_TRUE(register_context_menu(registry, program_at("/opt/kelvanto")).ok());
  unregister_context_menu(registry);
  EXPECT_FALSE(fs::exists(registry.entry_path()));
  EXPECT_FALSE(context_menu_installed(registry));
  // Only the entry file goes; the applications folder it sat in stays.
  EXPECT_TRUE(fs::is_directory(dir.path() / "applications"));
  // And it comes back whole.
  ASSERT_TRUE(register_context_menu(registry, program_at("/opt/kelvanto")).ok());
  EXPECT_EQ(parse_entry(registry.entry_path()).mime_types.size(), 11u);
}

// context_menu_set_command installs the entry and reports the stored preference through its
// callback. sync_context_menu then follows the preferences.contextMenu flag in the JSON, removing
// the entry on false and restoring it on true.
TEST(DesktopEntryRegistry, CommandsAndSyncDriveTheEntry) {
  test::TempDir dir;
  DesktopEntryRegistry registry(dir.path());
  std::optional<bool> stored;
  const ContextMenuStatus added = context_menu_set_command(
      registry, program_at("/opt/kelvanto"), true, [&](bool value) { stored = value; });
  EXPECT_TRUE(added.ok);
  EXPECT_TRUE(added.installed);
  EXPECT_EQ(stored, true);

  sync_context_menu(registry, program_at("/opt/kelvanto"),
                    nlohmann::json::parse(R"({"preferences":{"contextMenu":false}})"));
  EXPECT_FALSE(fs::exists(registry.entry_path()));
  sync_context_menu(registry, program_at("/opt/kelvanto"),
                    nlohmann::json::parse(R"({"preferences":{"contextMenu":true}})"));
  EXPECT_TRUE(context_menu_status_command(registry).installed);
}

// A plain file where the data folder should be makes folder creation fail. The command reports not
// ok and not installed, with a message that wraps the OS error in the registry prefix and the menu
// prefix.
TEST(DesktopEntryRegistry, FolderThatCannotBeCreated) {
  test::TempDir dir;
  test::write_file(dir.file("blocker"), "a file where the folder should be");
  DesktopEntryRegistry registry(dir.path() / "blocker");
  const ContextMenuStatus status =
      context_menu_set_command(registry, program_at("/opt/kelvanto"), true, nullptr);
  EXPECT_FALSE(status.ok);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.message, "无法添加右键菜单：无法写入注册表：Not a directory (os error 20)");
}

// A directory sitting at the entry's own path makes the final write fail with the OS error. A
// count of 1, the blocking directory alone, shows that nothing else was left beside it.
TEST(DesktopEntryRegistry, EntryThatCannotBeWritten) {
  test::TempDir dir;
  DesktopEntryRegistry registry(dir.path());
  fs::create_directories(registry.entry_path());
  const Status result = register_context_menu(registry, program_at("/opt/kelvanto"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "无法写入命令：Is a directory (os error 21)");
  // Nothing half-written is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(registry.entry_path().parent_path()),
                          fs::directory_iterator()),
            1);
}

TEST(DesktopEntryRegistry, DefaultFolderIsTheUserDataFolder) {
  // With no override, the data home is GLib's user data directory, and the entry sits in its
  // applications folder under kDesktopEntryFileName.
  EXPECT_EQ(DesktopEntryRegistry::default_data_home(), fs::path(g_get_user_data_dir()));
  EXPECT_EQ(DesktopEntryRegistry(DesktopEntryRegistry::default_data_home()).entry_path(),
            fs::path(g_get_user_data_dir()) / "applications" / kDesktopEntryFileName);
}

// A theme icon name with three files given relative to the icons folder; the contents only need to
// round-trip byte for byte.
const DesktopIcon kIcon{"cn.example.icon",
                        {{"hicolor/16x16/apps/cn.example.icon.png", "sixteen"},
                         {"hicolor/512x512/apps/cn.example.icon.png", "five hundred"},
                         {"hicolor/scalable/apps/cn.example.icon.svg", "<svg/>"}}};

// The icon files are written when the entry is, the entry's Icon key names the icon, and
// registering again leaves exactly those three files. Unregistering deletes only those files and
// keeps an unrelated file in the same theme folder.
TEST(DesktopEntryRegistry, TheIconIsInstalledWithTheEntryAndRemovedWithIt) {
  test::TempDir data_home;
  DesktopEntryRegistry registry(data_home.path(), kIcon);
  EXPECT_EQ(registry.icons_dir(), data_home.path() / "icons");
  ASSERT_TRUE(register_context_menu(registry, program_at("/opt/kelvanto")).ok());
  EXPECT_EQ(parse_entry(registry.entry_path()).icon, "cn.example.icon");
  for (const ThemeIconFile& file : kIcon.files) {
    EXPECT_EQ(read_text(data_home.path() / "icons" / file.path), file.content) << file.path;
  }
  // Registering again (every start does) leaves the same files and nothing half-written.
  ASSERT_TRUE(register_context_menu(registry, program_at("/opt/kelvanto")).ok());
  // Collects every regular file relative to icons, so any leftover extra file would break the set
  // comparison.
  std::set<std::string> installed;
  for (const auto& item : fs::recursive_directory_iterator(data_home.path() / "icons")) {
    if (item.is_regular_file()) {
      installed.insert(fs::relative(item.path(), data_home.path() / "icons").string());
    }
  }
  EXPECT_EQ(installed, (std::set<std::string>{"hicolor/16x16/apps/cn.example.icon.png",
                                              "hicolor/512x512/apps/cn.example.icon.png",
                                              "hicolor/scalable/apps/cn.example.icon.svg"}));

  // A foreign file in a shared theme folder must survive unregistering.
  test::write_file((data_home.path() / "icons/hicolor/16x16/apps/other.png").string(), "kept");
  unregister_context_menu(registry);
  EXPECT_FALSE(fs::exists(registry.entry_path()));
  for (const ThemeIconFile& file : kIcon.files) {
    EXPECT_FALSE(fs::exists(data_home.path() / "icons" / file.path)) << file.path;
  }
  EXPECT_EQ(read_text(data_home.path() / "icons/hicolor/16x16/apps/other.png"), "kept");
}

TEST(DesktopEntryRegistry, IconFolderThatCannotBeCreated) {
  test::TempDir data_home;
  // A file named icons blocks the icon folder, so adding fails with the icon-writing prefix in the
  // message.
  test::write_file((data_home.path() / "icons").string(), "a file where the folder should be");
  DesktopEntryRegistry registry(data_home.path(), kIcon);
  const ContextMenuStatus status =
      context_menu_set_command(registry, program_at("/opt/kelvanto"), true, nullptr);
  EXPECT_FALSE(status.ok);
  EXPECT_FALSE(status.installed);
  EXPECT_EQ(status.message, "无法添加右键菜单：无法写入图标：Not a directory (os error 20)");
}

}  // namespace
}  // namespace kel
