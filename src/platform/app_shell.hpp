#pragma once
// The desktop shell: a single-instance GTK application whose one window shows the front end in
// a web view. Start-up creates the hidden window `main` and runs setup; a later start hands its
// arguments and working folder to the running one.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_context.hpp"
#include "app/async_runtime.hpp"
#include "app/dispatcher.hpp"
#include "app/incoming_paths.hpp"
#include "app/settings_store.hpp"
#include "base/result.hpp"
#include "platform/bridge.hpp"
#include "platform/glib_main_loop.hpp"
#include "platform/page_events.hpp"

namespace kel {

class AppState;
class MainWindow;
class MenuEvents;
class WindowBoundsKeeper;

// What setup hands to the program when AppState exists: the command services are made here,
// and the Explorer-verb sync runs with the settings as loaded.
struct ServiceRequest {
  AppState& state;
  const SettingsDocument& settings;
  IncomingPaths& incoming;
  EventSink& events;
  MainLoop& main_loop;
};
using ServiceFactory = std::function<CommandContext(const ServiceRequest&)>;

// The plug-ins, in the order they are registered: native dialogs, the opener; the single
// instance is the shell's application itself.
struct ShellPlugins {
  Dialogs& dialogs;
  Opener& opener;
  KnownFolders& folders;
  NativeTheme& theme;
};

// Writes the message to the standard error stream and ends the process with exit code 101.
[[noreturn]] void exit_with_failure(std::string_view message);

// The command-line switch that lets WebDriver drive the window; nothing else enters automation,
// so a stray environment can never leave a blank window waiting for a driver.
inline constexpr std::string_view kAutomationSwitch = "--automation";
bool automation_requested(const std::vector<std::string>& arguments);

class Shell {
 public:
  Shell(AppContext context, ShellPlugins plugins, ServiceFactory services);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Initialises GTK and the single-instance application; the error's text on failure.
  Status build(int argc, char** argv);
  // Runs the event loop until the window has closed (the first instance) or the first
  // instance has taken the arguments (a later one); the exit status.
  int run();

  // The window `main`, for the dialogs it owns; null before it is made and once it is gone.
  GtkWindow* main_window() const;

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
  static void on_shutdown(GApplication*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession*, gpointer self);

  void create_window();
  Status setup();
  Status install_menu(std::string_view display_name);
  void on_menu_item(std::string_view id);

  AppContext context_;
  ShellPlugins plugins_;
  ServiceFactory services_;
  std::vector<std::string> arguments_;  // program path first
  bool automation_ = false;

  GlibMainLoop main_loop_;
  PageEvents events_;
  IncomingPaths incoming_;
  AsyncRuntime runtime_;
  Bridge bridge_;

  GtkApplication* app_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<AppState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<MenuEvents> menu_;
  std::unique_ptr<WindowBoundsKeeper> keeper_;
};

}  // namespace kel
