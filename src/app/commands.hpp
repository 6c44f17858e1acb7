#pragma once
// The front end's commands: their names, where each runs, what they work with, and the table of
// them that the dispatcher picks from.
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/allowed_hosts.hpp"
#include "app/arg_reader.hpp"
#include "app/command_services.hpp"
#include "app/platform_services.hpp"
#include "base/result.hpp"

namespace kel {

class AppState;
class IncomingPaths;

// A success is the answer as compact JSON text; a failure is the error text for the front end.
using CommandReply = Result<std::string>;

// main: inside dispatch on the main thread; async: a task on a runtime worker; async with
// blocking: a worker task that hands its work to a blocking thread.
enum class CommandPlacement { Main, Async, AsyncBlocking };

inline constexpr std::array<std::string_view, 21> kCommandNames = {"app_info",
                                                                   "settings_get",
                                                                   "settings_set",
                                                                   "dialog_pick_images",
                                                                   "dialog_pick_folder",
                                                                   "dialog_pick_output",
                                                                   "files_inspect",
                                                                   "files_preview",
                                                                   "job_start",
                                                                   "job_cancel",
                                                                   "shell_show_item",
                                                                   "shell_open_path",
                                                                   "shell_open_external",
                                                                   "clipboard_copy_image",
                                                                   "check_update",
                                                                   "open_update",
                                                                   "file_exists",
                                                                   "dialog_confirm",
                                                                   "context_menu_status",
                                                                   "context_menu_set",
                                                                   "take_pending_paths"};

// What the commands work with. A missing service makes its commands fail with
// "command {name} is not available".
struct CommandContext {
  AppState* state = nullptr;
  IncomingPaths* incoming = nullptr;
  Dialogs* dialogs = nullptr;
  Opener* opener = nullptr;
  Clipboard* clipboard = nullptr;
  KnownFolders* folders = nullptr;
  JobService* jobs = nullptr;
  FileService* files = nullptr;
  UpdateService* updates = nullptr;
  ContextMenuService* context_menu = nullptr;
  NativeTheme* theme = nullptr;  // optional: follows a stored `theme`
  unsigned processors = std::thread::hardware_concurrency();
  std::string allowed_hosts = std::string(kAllowedHosts);
};

// Blocking work and the answer to give when it ends by an unexpected failure.
struct BlockingWork {
  std::function<std::string()> work;
  std::string on_failure;
};

struct Command {
  std::string_view name;
  CommandPlacement placement = CommandPlacement::Main;
  // Main and Async commands.
  std::function<CommandReply(const ArgReader&)> run;
  // AsyncBlocking commands: reads the arguments on the worker and gives the work.
  std::function<Result<BlockingWork>(const ArgReader&)> prepare;
};

// The 21 commands over `context`, which must outlive them.
std::vector<Command> build_commands(const CommandContext& context);

std::optional<CommandPlacement> command_placement(std::string_view name);

}  // namespace kel
