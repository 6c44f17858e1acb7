// Kelvanto: start-up. Registers the plug-ins, builds the application context on a thread of its
// own, builds the shell and hands the main thread to its event loop. The command services are
// made by setup, once the settings are loaded.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/app_context.hpp"
#include "app/app_state.hpp"
#include "app/context_menu.hpp"
#include "app/engine_services.hpp"
#include "app/settings_store.hpp"
#include "app/update_check.hpp"
#include "base/io_error.hpp"
#include "platform/app_shell.hpp"
#include "platform/desktop_entry_registry.hpp"
#include "platform/embedded_icons.hpp"
#include "platform/embedded_ui.hpp"
#include "platform/gio_opener.hpp"
#include "platform/gtk_clipboard.hpp"
#include "platform/gtk_dialogs.hpp"
#include "platform/gtk_native_theme.hpp"
#include "platform/program_icon.hpp"
#include "platform/xdg_folders.hpp"

namespace {

using namespace kel;

constexpr std::size_t kContextStackBytes = 8u << 20;

// The context builder's outcome, filled on its own thread.
struct ContextJob {
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = build_app_context(embedded_ui_assets(), embedded_icon_files());
  } catch (const std::exception& error) {
    job->failure = error.what();
  } catch (...) {
    job->failure = "unknown failure";
  }
  return nullptr;
}

AppContext build_context_on_own_thread() {
  ContextJob job;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int started = pthread_create(&thread, &attributes, build_context, &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    exit_with_failure("unable to create thread with 8MiB stack: " +
                      io_error_from_errno(started).text);
  }
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!job.context) {
    exit_with_failure("kelvanto: building the application context failed: " + job.failure);
  }
  return std::move(*job.context);
}

// The plug-ins and the command services. Never torn down: job threads may use them until the
// process ends, however it ends.
struct Program {
  Shell* shell = nullptr;
  GtkDialogs dialogs{[this] { return shell ? shell->main_window() : nullptr; }};
  GtkNativeTheme theme;
  GioOpener opener;
  XdgKnownFolders folders;
  GtkClipboardImage clipboard;
  EngineFileService files;
  DesktopEntryRegistry registry{DesktopEntryRegistry::default_data_home(),
                                desktop_icon(embedded_icon_files(), identity::kIdentifier)};
  std::unique_ptr<EngineJobService> jobs;
  std::unique_ptr<UpdateCommandService> updates;
  std::unique_ptr<ContextMenuCommandService> context_menu;
};

// Setup calls this once the settings are loaded.
CommandContext make_command_services(Program& program, const ServiceRequest& request) {
  AppState& state = request.state;
  program.jobs = std::make_unique<EngineJobService>(state, request.events);
  program.updates = std::make_unique<UpdateCommandService>(program.opener);
  program.context_menu = std::make_unique<ContextMenuCommandService>(
      program.registry, current_program_path,
      [&state](bool enabled) { store_context_menu_preference(state, enabled); });
  sync_context_menu(program.registry, current_program_path, request.settings);

  CommandContext commands;
  commands.state = &state;
  commands.incoming = &request.incoming;
  commands.dialogs = &program.dialogs;
  commands.opener = &program.opener;
  commands.clipboard = &program.clipboard;
  commands.folders = &program.folders;
  commands.jobs = program.jobs.get();
  commands.files = &program.files;
  commands.updates = program.updates.get();
  commands.context_menu = program.context_menu.get();
  commands.theme = &program.theme;
  return commands;
}

}  // namespace

int main(int argc, char** argv) {
  // Plug-ins in their order: native dialogs, the opener, then the single instance (the shell).
  static Program& program = *new Program;

  AppContext context = build_context_on_own_thread();

  static Shell& shell = *new Shell(
      std::move(context),
      ShellPlugins{program.dialogs, program.opener, program.folders, program.theme},
      [](const ServiceRequest& request) { return make_command_services(program, request); });
  program.shell = &shell;
  if (const Status built = shell.build(argc, argv); !built.ok()) {
    exit_with_failure("启动 Kelvanto 失败: " + built.error());
  }

  const int status = shell.run();
  // Job threads may still be running: end without tearing down what they use. Every file they
  // write goes through a temporary name, so an abandoned write leaves no partial output.
  std::fflush(nullptr);
  std::_Exit(status);
}
