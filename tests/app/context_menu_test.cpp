/*
 * Tests installing, removing and probing context-menu entries against an in-memory registry that
 * logs each operation and can be told to fail a chosen operation on a chosen key. Registration
 * writes a verb key and its command subkey for each image extension and then for folders, in the
 * order context_menu_keys gives. It ends at the first failure, putting a prefix for the failing
 * step in front of the system error text. Unregistering removes only the verb keys and skips what
 * it cannot reach. The installed check reads only the first key. The status, set and sync
 * functions build on these, the last two using a stored preference.
 */
#include "app/context_menu.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/memory_registry.hpp"

namespace kel {
namespace {

using test::MemoryRegistry;
using test::RegistryFault;
using test::RegistryOp;
using test::windows_error_text;

// The first of the fifteen keys, and the only one the installed check opens.
const std::string kJpgKey =
    "Software\\Classes\\SystemFileAssociations\\.jpg\\shell\\KelvantoCompress";
const std::string kFolderKey = "Software\\Classes\\Directory\\shell\\KelvantoCompress";
// The space in the path checks that the path is written whole and quoted in the command.
const std::string kProgram = "/opt/Kel vanto/bin/kelvanto";

// A path source that always succeeds with the given path.
ProgramPathSource program_at(std::string path) {
  return [path] { return Result<std::string>(path); };
}

// The four values every verb key must hold: the default value and MUIVerb both carry the label,
// and Icon is the program path itself.
MemoryRegistry::Values verb_values(const std::string& program) {
  return {{"", "用墨简压缩图片"},
          {"MUIVerb", "用墨简压缩图片"},
          {"Icon", program},
          {"MultiSelectModel", "Player"}};
}

// The command's default value quotes both the program path and %1, so a path with spaces, such as
// kProgram, stays one argument.
void expect_fully_written(const MemoryRegistry& registry, const std::string& key,
                          const std::string& program) {
  ASSERT_TRUE(registry.has_key(key)) << key;
  EXPECT_EQ(registry.keys.at(key), verb_values(program)) << key;
  ASSERT_TRUE(registry.has_key(key + "\\command")) << key;
  EXPECT_EQ(registry.keys.at(key + "\\command"),
            (MemoryRegistry::Values{{"", "\"" + program + "\" \"%1\""}}))
      << key;
}

// A log entry starting with "delete " means a removal was attempted; tests use this to show that
// no delete call was made.
bool any_delete(const MemoryRegistry& registry) {
  return std::any_of(registry.log.begin(), registry.log.end(),
                     [](const std::string& entry) { return entry.starts_with("delete "); });
}

// Fourteen per-extension keys come first, in this order, and the folder key is last.
TEST(ContextMenuKeys, FifteenKeysInOrder) {
  const std::vector<std::string> keys = context_menu_keys();
  ASSERT_EQ(keys.size(), 15u);
  const std::vector<std::string> extensions = {"jpg", "jpeg", "jpe", "jfif", "png",  "webp", "avif",
                                               "tif", "tiff", "gif", "bmp",  "heic", "heif", "svg"};
  for (std::size_t i = 0; i < extensions.size(); ++i) {
    EXPECT_EQ(keys[i], "Software\\Classes\\SystemFileAssociations\\." + extensions[i] +
                           "\\shell\\KelvantoCompress");
  }
  EXPECT_EQ(keys[0], kJpgKey);
  EXPECT_EQ(keys[14], kFolderKey);
}

TEST(ContextMenuRegister, WritesEveryKeyWithThePathKeptWhole) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at(kProgram)).ok());
  for (const std::string& key : context_menu_keys()) expect_fully_written(registry, key, kProgram);
  EXPECT_TRUE(context_menu_installed(registry));
}

// The byte 0xFF is written as U+FFFD in both Icon and the command.
TEST(ContextMenuRegister, InvalidUtf8InThePathBecomesReplacementCharacter) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at("/opt/k\xff/kelvanto")).ok());
  expect_fully_written(registry, kFolderKey, "/opt/k\uFFFD/kelvanto");
}

// A second registration rewrites its own values, so Icon takes the new path. It adds no keys and
// leaves the extra value and the unrelated subkey alone, so it does not delete and recreate the
// verb keys.
TEST(ContextMenuRegister, TwiceOverwritesAndLeavesOtherValuesAlone) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at("/old/kelvanto")).ok());
  registry.keys[kJpgKey]["Extra"] = "kept";
  registry.keys[kJpgKey + "\\other"] = {{"", "kept"}};
  const std::size_t key_count = registry.keys.size();

  ASSERT_TRUE(register_context_menu(registry, program_at(kProgram)).ok());
  EXPECT_EQ(registry.keys.size(), key_count);
  EXPECT_EQ(registry.keys.at(kJpgKey).at("Extra"), "kept");
  EXPECT_EQ(registry.keys.at(kJpgKey).at("Icon"), kProgram);
  EXPECT_TRUE(registry.has_key(kJpgKey + "\\other"));
  expect_fully_written(registry, kFolderKey, kProgram);
}

// When the path cannot be found, the error gets its prefix and the log stays empty: no registry
// call is made at all.
TEST(ContextMenuRegister, MissingProgramPathWritesNothing) {
  MemoryRegistry registry;
  const Status result = register_context_menu(
      registry, [] { return Result<std::string>(fail("No such file or directory (os error 2)")); });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "找不到程序位置：No such file or directory (os error 2)");
  EXPECT_TRUE(registry.log.empty());
}

// For keys 0, 7 and 14, each of the seven writes is made to fail in turn. Keys before the failing
// one are complete, and the failing key holds only the values written before the fault; for
// example, a failing Icon leaves two. Later keys are untouched.
TEST(ContextMenuRegister, FirstFailureStopsAtEveryStep) {
  struct Step {
    RegistryOp op;
    std::string subkey;  // "" for the verb key, "command" for its subkey
    std::string value_name;
    std::string prefix;
    std::size_t values_before;  // values of the failing key already written
  };
  const std::vector<Step> steps = {
      {RegistryOp::CreateKey, "", "", "无法写入注册表：", 0},
      {RegistryOp::SetValue, "", "", "无法写入菜单名称：", 0},
      {RegistryOp::SetValue, "", "MUIVerb", "无法写入菜单名称：", 1},
      {RegistryOp::SetValue, "", "Icon", "无法写入图标：", 2},
      {RegistryOp::SetValue, "", "MultiSelectModel", "无法写入多选设置：", 3},
      {RegistryOp::CreateSubkey, "command", "", "无法写入命令：", 4},
      {RegistryOp::SetValue, "command", "", "无法写入命令：", 4},
  };
  const std::vector<std::string> keys = context_menu_keys();
  for (std::size_t failing : {std::size_t{0}, std::size_t{7}, std::size_t{14}}) {
    for (const Step& step : steps) {
      SCOPED_TRACE("key " + std::to_string(failing) + ", step " + step.prefix + step.value_name);
      MemoryRegistry registry;
      const std::string target = step.subkey.empty() ? keys[failing] : keys[failing] + "\\command";
      // The fault names the operation, the key, the value name, and the code 5 that
      // windows_error_text turns into text.
      registry.faults.push_back({step.op, target, step.value_name, 5});

      const Status result = register_context_menu(registry, program_at(kProgram));
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), step.prefix + windows_error_text(5));

      for (std::size_t i = 0; i < failing; ++i) expect_fully_written(registry, keys[i], kProgram);
      if (step.op == RegistryOp::CreateKey) {
        EXPECT_FALSE(registry.has_key(keys[failing]));
      } else {
        EXPECT_EQ(registry.keys.at(keys[failing]).size(), step.values_before);
      }
      // The command subkey exists only when the failing step is the setting of its own value.
      if (step.op != RegistryOp::SetValue || step.subkey.empty()) {
        EXPECT_FALSE(registry.has_key(keys[failing] + "\\command"));
      }
      for (std::size_t i = failing + 1; i < keys.size(); ++i) {
        EXPECT_FALSE(registry.has_key(keys[i])) << keys[i];
      }
      // The installed check looks only at the jpg key, so it reads true unless that first key
      // could not be created.
      EXPECT_EQ(context_menu_installed(registry), failing > 0 || step.op != RegistryOp::CreateKey);
    }
  }
}

// Parents such as the .jpg shell key stay in place, checked by cutting each key at its last
// backslash.
TEST(ContextMenuUnregister, RemovesVerbKeysAndKeepsTheirParents) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at(kProgram)).ok());
  unregister_context_menu(registry);
  for (const std::string& key : context_menu_keys()) {
    EXPECT_FALSE(registry.has_key(key)) << key;
    EXPECT_FALSE(registry.has_key(key + "\\command")) << key;
    EXPECT_TRUE(registry.has_key(key.substr(0, key.rfind('\\')))) << key;
  }
  EXPECT_FALSE(context_menu_installed(registry));
}

// Opening the parent of key 0 and deleting key 1 both fail. Both keys survive, and the loop still
// removes the other thirteen.
TEST(ContextMenuUnregister, SkipsWhatCannotBeOpenedOrDeleted) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at(kProgram)).ok());
  const std::vector<std::string> keys = context_menu_keys();
  registry.faults.push_back({RegistryOp::OpenKey, keys[0].substr(0, keys[0].rfind('\\')), "", 5});
  registry.faults.push_back({RegistryOp::DeleteTree, keys[1], "", 5});
  unregister_context_menu(registry);
  EXPECT_TRUE(registry.has_key(keys[0]));
  EXPECT_TRUE(registry.has_key(keys[1]));
  for (std::size_t i = 2; i < keys.size(); ++i) EXPECT_FALSE(registry.has_key(keys[i]));
}

// With nothing installed, no delete is issued and no key is created.
TEST(ContextMenuUnregister, NothingInstalledIsNoFailure) {
  MemoryRegistry registry;
  unregister_context_menu(registry);
  EXPECT_FALSE(any_delete(registry));
  EXPECT_TRUE(registry.keys.empty());
}

// One read-only open of the jpg verb is the whole probe. Removing just that key makes the check
// false even though the folder key remains.
TEST(ContextMenuInstalled, ProbesOnlyTheJpgVerbForReading) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at(kProgram)).ok());
  registry.log.clear();
  EXPECT_TRUE(context_menu_installed(registry));
  EXPECT_EQ(registry.log, std::vector<std::string>{"open-read " + kJpgKey});

  registry.keys.erase(kJpgKey);
  registry.keys.erase(kJpgKey + "\\command");
  EXPECT_FALSE(context_menu_installed(registry));
  EXPECT_TRUE(registry.has_key(kFolderKey));
}

// An empty registry gives an ok status that is not installed and has no message.
TEST(ContextMenuCommands, StatusReportsTheRegistry) {
  MemoryRegistry registry;
  EXPECT_EQ(context_menu_status_command(registry), context_menu_status_ok(false, ""));
  ASSERT_TRUE(register_context_menu(registry, program_at(kProgram)).ok());
  const ContextMenuStatus status = context_menu_status_command(registry);
  EXPECT_TRUE(status.ok);
  EXPECT_TRUE(status.installed);
  EXPECT_EQ(status.message, "");
}

// An error status writes ok as false and escapes the quote in the message; the label and location
// texts are fixed.
TEST(ContextMenuCommands, StatusRecordAsJson) {
  EXPECT_EQ(
      write_context_menu_status(context_menu_status_error(true, "x\"y")),
      R"({"ok":false,"supported":true,"installed":true,"label":"用墨简压缩图片",)"
      R"("location":"在文件管理器中右键图片或文件夹，在「打开方式」里选择「用墨简压缩图片」。)"
      R"(如果菜单里没有「打开方式」，点「用其他应用程序打开」。)"
      R"(程序已经打开时，图片会追加到列表底部。",)"
      R"("message":"x\"y"})");
  EXPECT_TRUE(write_context_menu_status(context_menu_status_ok(false, ""))
                  .starts_with(R"({"ok":true,"supported":true,"installed":false,"label":)"));
}

// The store callback runs only on success, with the requested value; on failure stored stays
// empty. A fault on key 3's Icon leaves keys 0 to 2 written, so installed reads true although the
// set reports failure.
TEST(ContextMenuCommands, SetOutcomes) {
  struct Case {
    std::string name;
    bool start_installed;
    bool enabled;
    std::optional<RegistryFault> fault;
    bool ok;
    bool installed;
    std::string message;
    std::optional<bool> stored;
  };
  const std::vector<std::string> keys = context_menu_keys();
  const std::vector<Case> cases = {
      {"enable", false, true, std::nullopt, true, true, "已添加系统右键菜单", true},
      {"enable again", true, true, std::nullopt, true, true, "已添加系统右键菜单", true},
      {"refused first key", false, true, RegistryFault{RegistryOp::CreateKey, keys[0], "", 5},
       false, false, "无法添加右键菜单：无法写入注册表：" + windows_error_text(5), std::nullopt},
      {"refused after the jpg key", false, true,
       RegistryFault{RegistryOp::SetValue, keys[3], "Icon", 5}, false, true,
       "无法添加右键菜单：无法写入图标：" + windows_error_text(5), std::nullopt},
      {"disable", true, false, std::nullopt, true, false, "已移除系统右键菜单", false},
      {"disable with nothing installed", false, false, std::nullopt, true, false,
       "已移除系统右键菜单", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryRegistry registry;
    if (c.start_installed) {
      ASSERT_TRUE(register_context_menu(registry, program_at("/x")).ok());
    }
    if (c.fault) registry.faults.push_back(*c.fault);
    std::optional<bool> stored;
    const ContextMenuStatus status = context_menu_set_command(
        registry, program_at(kProgram), c.enabled, [&](bool value) { stored = value; });
    EXPECT_EQ(status.ok, c.ok);
    EXPECT_TRUE(status.supported);
    EXPECT_EQ(status.installed, c.installed);
    EXPECT_EQ(status.message, c.message);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(context_menu_installed(registry), c.installed);
  }
}

// The service answers with text from the same status writer and calls the store callback once for
// each successful set, in call order.
TEST(ContextMenuCommands, ServiceAnswersJson) {
  MemoryRegistry registry;
  std::vector<bool> stored;
  ContextMenuCommandService service(registry, program_at(kProgram),
                                    [&](bool value) { stored.push_back(value); });
  EXPECT_EQ(service.set(true),
            write_context_menu_status(context_menu_status_ok(true, "已添加系统右键菜单")));
  EXPECT_EQ(service.status(), write_context_menu_status(context_menu_status_ok(true, "")));
  EXPECT_EQ(service.set(false),
            write_context_menu_status(context_menu_status_ok(false, "已移除系统右键菜单")));
  EXPECT_EQ(stored, (std::vector<bool>{true, false}));
}

// Only a boolean at preferences.contextMenu has any effect: true registers and false removes. A
// string, number, null, missing member or wrongly shaped document leaves the registry as it is, so
// a delete happens only for false with the menu installed.
TEST(ContextMenuSync, FollowsTheStoredPreference) {
  struct Case {
    std::string settings;
    bool start_installed;
    bool installed_after;
    bool deletes;
  };
  const std::vector<Case> cases = {
      {R"({"preferences":{"contextMenu":true}})", false, true, false},
      {R"({"preferences":{"contextMenu":true}})", true, true, false},
      {R"({"preferences":{"contextMenu":false}})", true, false, true},
      {R"({"preferences":{"contextMenu":false}})", false, false, false},
      {R"({"preferences":{"contextMenu":"true"}})", false, false, false},
      {R"({"preferences":{"contextMenu":1}})", true, true, false},
      {R"({"preferences":{"contextMenu":null}})", true, true, false},
      {R"({"preferences":{}})", true, true, false},
      {R"({"preferences":[true]})", false, false, false},
      {R"({"contextMenu":true})", false, false, false},
      {R"({})", true, true, false},
      {R"(null)", false, false, false},
      {R"([{"preferences":{"contextMenu":true}}])", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + (c.start_installed ? " installed" : " not installed"));
    MemoryRegistry registry;
    if (c.start_installed) {
      ASSERT_TRUE(register_context_menu(registry, program_at("/old")).ok());
    }
    registry.log.clear();
    sync_context_menu(registry, program_at(kProgram), nlohmann::json::parse(c.settings));
    EXPECT_EQ(context_menu_installed(registry), c.installed_after);
    EXPECT_EQ(any_delete(registry), c.deletes);
  }
}

// A stored true registers again even when some keys are gone, rewriting every key with the new
// program path.
TEST(ContextMenuSync, StoredTrueRewritesTheMovedProgramAndRestoresMissingKeys) {
  MemoryRegistry registry;
  ASSERT_TRUE(register_context_menu(registry, program_at("/old/kelvanto")).ok());
  registry.keys.erase(kJpgKey);
  registry.keys.erase(kJpgKey + "\\command");
  sync_context_menu(registry, program_at(kProgram),
                    nlohmann::json::parse(R"({"preferences":{"contextMenu":true}})"));
  for (const std::string& key : context_menu_keys()) expect_fully_written(registry, key, kProgram);
}

// A failed registration is swallowed: sync reports nothing, and with the jpg key refused nothing
// counts as installed.
TEST(ContextMenuSync, FailureIsDropped) {
  MemoryRegistry registry;
  registry.faults.push_back({RegistryOp::CreateKey, kJpgKey, "", 5});
  sync_context_menu(registry, program_at(kProgram),
                    nlohmann::json::parse(R"({"preferences":{"contextMenu":true}})"));
  EXPECT_FALSE(context_menu_installed(registry));
}

// The path is that of the running test binary, so it ends with its file name.
TEST(ContextMenuProgramPath, IsTheRunningExecutable) {
  const Result<std::string> path = current_program_path();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_TRUE(path->ends_with("/app_tests")) << *path;
}

}  // namespace
}  // namespace kel
