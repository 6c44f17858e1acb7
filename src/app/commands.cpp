/*
 * Builds the table of commands the front end can call. Each entry has a placement and either a
 * handler taking an ArgReader or, for blocking commands, a prepare step that returns deferred
 * work. Handlers reach their services through the CommandContext, and the with and with_state
 * wrappers turn a null service or state into a failure at call time. That lets command_placement
 * build one table from an empty context just to look up placements by name.
 */
#include "app/commands.hpp"

#include <utility>

#include "app/app_state.hpp"
#include "app/command_args.hpp"
#include "app/dialog_commands.hpp"
#include "app/incoming_paths.hpp"
#include "app/json_read.hpp"
#include "app/json_text.hpp"
#include "app/page_theme.hpp"
#include "app/settings_store.hpp"
#include "app/shell_commands.hpp"

namespace kel {
namespace {

using nlohmann::json;
using Placement = CommandPlacement;

// The maxSize that files_preview uses when the argument is absent or null.
constexpr std::uint32_t kDefaultPreviewSize = 1400;

// A json value is turned into text by to_json_text; the bool overload writes the bare words true
// or false directly.
CommandReply answer(const json& value) {
  return to_json_text(value);
}

CommandReply answer(bool value) {
  return std::string(value ? "true" : "false");
}

// For example "command check_update is not available" when the updates pointer is null.
Failure unavailable(const ArgReader& args) {
  return fail("command " + args.command() + " is not available");
}

// AppState is registered before the window shows, so the front end never sees this.
Failure state_missing(const ArgReader& args) {
  return fail("state not managed for field `state` on command `" + args.command() + "`");
}

// Wraps a handler that needs one service; the service missing fails the call.
template <class Service, class Handler>
std::function<CommandReply(const ArgReader&)> with(Service* service, Handler handler) {
  // The service is checked when the command runs, not when the table is built, so a table built
  // without services still lists every command.
  return [service, handler](const ArgReader& args) -> CommandReply {
    if (!service) return unavailable(args);
    return handler(*service, args);
  };
}

template <class Handler>
std::function<CommandReply(const ArgReader&)> with_state(AppState* state, Handler handler) {
  return [state, handler](const ArgReader& args) -> CommandReply {
    if (!state) return state_missing(args);
    return handler(*state, args);
  };
}

// Trace: for a patch {"theme": "dark"}, the patch is merged, the native theme follows page_theme
// of "dark", and true comes back. If the save fails, the theme has still changed and the reply is
// an object with ok false, the settings path and the save's error.
CommandReply set_settings(AppState& state, NativeTheme* theme, const ArgReader& args) {
  // The patch key is required but may hold any value, null included; only its absence fails the
  // call.
  auto patch = args.any("patch");
  if (!patch) return patch.failure();
  // Only an object is a patch; any other value changes and saves nothing.
  if (!patch->is_object()) return answer(true);
  const Status saved = merge_settings(state, *patch);
  // The menu bar and the dialogs take the page's theme as it is stored, saved or not.
  const auto stored = patch->find("theme");
  // Nothing follows when the context has no theme or the patch has no theme member.
  if (theme && stored != patch->end()) theme->follow(page_theme(*stored));
  if (saved.ok()) return answer(true);
  // The change lives on in memory; the page tells the user that it has not reached the file.
  return answer(
      json{{"ok", false}, {"path", state.settings_path.string()}, {"message", saved.error()}});
}

}  // namespace

// Lambdas that capture c by reference, as app_info, files_inspect, files_preview and
// shell_open_external do, read it when they run, so the context must outlive the returned
// commands.
std::vector<Command> build_commands(const CommandContext& c) {
  std::vector<Command> commands;
  // Plain commands carry a handler and an empty prepare step; add_blocking does the opposite and
  // always uses AsyncBlocking.
  auto add = [&](std::string_view name, Placement placement,
                 std::function<CommandReply(const ArgReader&)> run) {
    commands.push_back(Command{name, placement, std::move(run), {}});
  };
  auto add_blocking = [&](std::string_view name,
                          std::function<Result<BlockingWork>(const ArgReader&)> prepare) {
    commands.push_back(Command{name, Placement::AsyncBlocking, {}, std::move(prepare)});
  };

  add("app_info", Placement::Main, with(c.folders, [&c](KnownFolders& folders, const ArgReader&) {
        return CommandReply(write_app_info(make_app_info(folders, c.processors)));
      }));

  add("settings_get", Placement::Main, with_state(c.state, [](AppState& state, const ArgReader&) {
        return answer(settings_for_page(state));
      }));

  add("settings_set", Placement::Main,
      with_state(c.state, [theme = c.theme](AppState& state, const ArgReader& args) {
        return set_settings(state, theme, args);
      }));

  add("dialog_pick_images", Placement::Async,
      with(c.dialogs, [](Dialogs& dialogs, const ArgReader&) {
        return answer(json(dialog_pick_images(dialogs)));
      }));

  add("dialog_pick_folder", Placement::Async,
      with(c.dialogs, [](Dialogs& dialogs, const ArgReader&) {
        return answer(json(dialog_pick_folder(dialogs)));
      }));

  // Without state, the dialog gets an empty current folder instead of the stored one.
  add("dialog_pick_output", Placement::Async,
      with(c.dialogs, [state = c.state](Dialogs& dialogs, const ArgReader&) {
        const std::string current = state ? stored_output_folder(settings_snapshot(*state)) : "";
        return answer(json(dialog_pick_output(dialogs, current)));
      }));

  // Argument errors come before the service check, so a bad paths value is reported even without a
  // file service; recursive defaults to true when absent or null.
  add_blocking("files_inspect", [&c](const ArgReader& args) -> Result<BlockingWork> {
    auto paths = args.required<std::vector<std::string>>("paths", read_string_list);
    if (!paths) return paths.failure();
    auto recursive = args.optional<bool>("recursive", read_bool);
    if (!recursive) return recursive.failure();
    if (!c.files) return unavailable(args);
    FileService* files = c.files;
    return BlockingWork{
        [files, paths = std::move(paths).value(), recursive = recursive->value_or(true)] {
          return files->inspect(paths, recursive);
        },
        "[]"};
  });

  add_blocking("files_preview", [&c](const ArgReader& args) -> Result<BlockingWork> {
    auto path = args.required<std::string>("path", read_string);
    if (!path) return path.failure();
    auto max_size = args.optional<std::uint32_t>("maxSize", read_u32);
    if (!max_size) return max_size.failure();
    if (!c.files) return unavailable(args);
    FileService* files = c.files;
    return BlockingWork{
        [files, path = std::move(path).value(), size = max_size->value_or(kDefaultPreviewSize)] {
          // The preview text, empty when none can be made, goes out as a JSON string, so an empty
          // one becomes "".
          return to_json_text(json(files->preview(path, size)));
        },
        "\"\""};
  });

  // State is checked first. Then files, options (required, of any kind) and the optional jobId are
  // read in that order, and the first bad one is the failure reported.
  add("job_start", Placement::Main,
      with(c.jobs, [state = c.state](JobService& jobs, const ArgReader& args) -> CommandReply {
        if (!state) return state_missing(args);
        auto files = args.required<std::vector<JobFile>>("files", read_job_file_list);
        if (!files) return files.failure();
        auto options = args.any("options");
        if (!options) return options.failure();
        auto job_id = args.optional<std::string>("jobId", read_string);
        if (!job_id) return job_id.failure();
        return answer(jobs.start(std::move(files).value(), std::move(options).value(),
                                 std::move(job_id).value()));
      }));

  // Answers true whether or not a job was running.
  add("job_cancel", Placement::Main, with(c.jobs, [](JobService& jobs, const ArgReader&) {
        jobs.cancel();
        return answer(true);
      }));

  add("shell_show_item", Placement::Main,
      with(c.opener, [](Opener& opener, const ArgReader& args) -> CommandReply {
        auto path = args.required<std::string>("path", read_string);
        if (!path) return path.failure();
        return answer(shell_show_item(opener, *path));
      }));

  add("shell_open_path", Placement::Main,
      with(c.opener, [](Opener& opener, const ArgReader& args) -> CommandReply {
        auto path = args.required<std::string>("path", read_string);
        if (!path) return path.failure();
        return answer(shell_open_path(opener, *path));
      }));

  // c.allowed_hosts is read through the captured context each time the command runs.
  add("shell_open_external", Placement::Main,
      with(c.opener, [&c](Opener& opener, const ArgReader& args) -> CommandReply {
        auto url = args.required<std::string>("url", read_string);
        if (!url) return url.failure();
        return answer(shell_open_external(opener, *url, c.allowed_hosts));
      }));

  add("clipboard_copy_image", Placement::Main,
      with(c.clipboard, [](Clipboard& clipboard, const ArgReader& args) -> CommandReply {
        auto path = args.required<std::string>("path", read_string);
        if (!path) return path.failure();
        return answer(clipboard_copy_image(clipboard, *path));
      }));

  add("check_update", Placement::Async,
      with(c.updates, [](UpdateService& updates, const ArgReader&) {
        return CommandReply(updates.check_update());
      }));

  add("open_update", Placement::Main, with(c.updates, [](UpdateService& updates, const ArgReader&) {
        return answer(updates.open_update());
      }));

  add("file_exists", Placement::Main, [](const ArgReader& args) -> CommandReply {
    auto path = args.required<std::string>("path", read_string);
    if (!path) return path.failure();
    return answer(file_exists(*path));
  });

  add("dialog_confirm", Placement::Async,
      with(c.dialogs, [](Dialogs& dialogs, const ArgReader& args) -> CommandReply {
        // An absent or null payload gives dialog_confirm an all-empty ConfirmPayload.
        auto payload = args.optional<ConfirmPayload>("payload", read_confirm_payload);
        if (!payload) return payload.failure();
        return answer(json(dialog_confirm(dialogs, payload->value_or(ConfirmPayload{}))));
      }));

  add("context_menu_status", Placement::Main,
      with(c.context_menu,
           [](ContextMenuService& menu, const ArgReader&) { return CommandReply(menu.status()); }));

  add("context_menu_set", Placement::Main,
      with(c.context_menu,
           [state = c.state](ContextMenuService& menu, const ArgReader& args) -> CommandReply {
             if (!state) return state_missing(args);
             auto enabled = args.required<bool>("enabled", read_bool);
             if (!enabled) return enabled.failure();
             return CommandReply(menu.set(*enabled));
           }));

  add("take_pending_paths", Placement::Main,
      with(c.incoming,
           [state = c.state](IncomingPaths& incoming, const ArgReader& args) -> CommandReply {
             if (!state) return state_missing(args);
             return answer(json(incoming.take_pending()));
           }));

  return commands;
}

// The static table is built once, on the first call, from a default context. Its handlers are
// never run here, so the missing services do not matter, and an unknown name gives nullopt.
std::optional<CommandPlacement> command_placement(std::string_view name) {
  static const CommandContext no_services;
  static const std::vector<Command> table = build_commands(no_services);
  for (const Command& command : table) {
    if (command.name == name) return command.placement;
  }
  return std::nullopt;
}

}  // namespace kel
