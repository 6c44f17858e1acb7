#pragma once
// The Explorer verb "用墨简压缩图片" for the 14 image extensions and for folders: registering,
// removing and probing it through a `Registry`, the two commands and their reply record.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command_services.hpp"
#include "app/registry.hpp"
#include "base/result.hpp"

namespace kel {

inline constexpr std::string_view kContextMenuLabel = "用墨简压缩图片";
// Where the verb shows: on Linux it is the desktop entry that file managers offer under
// "Open With" (Nautilus names it "用其他应用程序打开").
inline constexpr std::string_view kContextMenuLocation =
    "在文件管理器中右键图片或文件夹，在「打开方式」里选择「用墨简压缩图片」。如果菜单里没有"
    "「打开方式」，点「用其他应用程序打开」。程序已经打开时，图片会追加到列表底部。";
inline constexpr std::string_view kContextMenuVerb = "KelvantoCompress";
// The key whose presence means "installed".
inline constexpr std::string_view kContextMenuProbeKey =
    "Software\\Classes\\SystemFileAssociations\\.jpg\\shell\\KelvantoCompress";

namespace context_menu_msg {
inline constexpr std::string_view kNoProgramPath = "找不到程序位置：";
inline constexpr std::string_view kKey = "无法写入注册表：";
inline constexpr std::string_view kName = "无法写入菜单名称：";
inline constexpr std::string_view kIcon = "无法写入图标：";
inline constexpr std::string_view kMultiSelect = "无法写入多选设置：";
inline constexpr std::string_view kCommand = "无法写入命令：";
inline constexpr std::string_view kAddFailed = "无法添加右键菜单：";
inline constexpr std::string_view kAdded = "已添加系统右键菜单";
inline constexpr std::string_view kRemoved = "已移除系统右键菜单";
}  // namespace context_menu_msg

struct ContextMenuStatus {
  bool ok = false;
  bool supported = true;
  bool installed = false;
  std::string label;
  std::string location;
  std::string message;

  bool operator==(const ContextMenuStatus&) const = default;
};

ContextMenuStatus context_menu_status_ok(bool installed, std::string message);
ContextMenuStatus context_menu_status_error(bool installed, std::string message);
// Compact JSON, members in declaration order.
std::string write_context_menu_status(const ContextMenuStatus& status);

// The 15 verb keys: one per accepted image type in the order of kAcceptedImageTypes, then the
// folder key.
std::vector<std::string> context_menu_keys();
// The program's path in double quotation marks, a space, and "%1" in double quotation marks.
std::string context_menu_command_line(std::string_view program_path_text);

// The running executable's path as bytes, or the system's error text.
using ProgramPathSource = std::function<Result<std::string>()>;
Result<std::string> current_program_path();

// Writes every key and value; the first failure ends it with its message and leaves what was
// written before it.
Status register_context_menu(Registry& registry, const ProgramPathSource& program_path);
// Removes the 15 verb keys; what is absent or refused is skipped.
void unregister_context_menu(Registry& registry);
bool context_menu_installed(Registry& registry);
// At start-up: a stored `preferences.contextMenu` of true registers again (a moved program keeps a
// working verb), false removes an installed verb; any other shape leaves the registry alone.
void sync_context_menu(Registry& registry, const ProgramPathSource& program_path,
                       const nlohmann::json& settings);

// The two commands. `store_preference` keeps `preferences.contextMenu` and is called only when
// the change worked.
ContextMenuStatus context_menu_status_command(Registry& registry);
ContextMenuStatus context_menu_set_command(Registry& registry,
                                           const ProgramPathSource& program_path, bool enabled,
                                           const std::function<void(bool)>& store_preference);

class ContextMenuCommandService final : public ContextMenuService {
 public:
  ContextMenuCommandService(Registry& registry, ProgramPathSource program_path,
                            std::function<void(bool)> store_preference);
  std::string status() override;
  std::string set(bool enabled) override;

 private:
  Registry& registry_;
  ProgramPathSource program_path_;
  std::function<void(bool)> store_preference_;
};

}  // namespace kel
