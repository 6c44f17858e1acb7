/*
 * Runs the life of the GTK application. build initialises GTK and creates the single-instance
 * application with startup, command-line and shutdown handlers, and run hands the saved arguments
 * to g_application_run. On startup the web context and window are made. setup then loads the
 * settings, gets the command services from the factory, builds the dispatcher and the menu,
 * restores and shows the window, and passes the first start's arguments to IncomingPaths. A later
 * start's arguments reach the running instance through on_command_line. The callbacks given to
 * events_, bridge_ and the window hooks read window_, dispatcher_ or keeper_, which can be null
 * before setup, so each one checks.
 */
#include "platform/app_shell.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/app_state.hpp"
#include "app/menu_events.hpp"
#include "app/page_theme.hpp"
#include "app/product_name.hpp"
#include "app/window_bounds.hpp"
#include "base/io_error.hpp"
#include "platform/app_menu.hpp"
#include "platform/asset_scheme.hpp"
#include "platform/file_drop.hpp"
#include "platform/glib_handles.hpp"
#include "platform/main_window.hpp"
#include "platform/page_policy.hpp"
#include "platform/program_icon.hpp"
#include "platform/ui_language.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// "1.0.6" as its three numbers; missing parts are 0.
void version_numbers(std::string_view version, guint64 (&out)[3]) {
  // Each of the three parts takes a run of digits and then skips one character. "2.5" gives 2, 5,
  // 0, and "1.2-beta" gives 1, 2, 0 because 'b' is not a digit.
  for (guint64& part : out) {
    part = 0;
    while (!version.empty() && version.front() >= '0' && version.front() <= '9') {
      part = part * 10 + static_cast<guint64>(version.front() - '0');
      version.remove_prefix(1);
    }
    if (!version.empty()) version.remove_prefix(1);
  }
}

// The page's own editing command behind an Edit menu item, or null.
const char* editing_command(std::string_view id) {
  // Maps the platform's Edit items to WebKit editing commands. Quit is not in the table;
  // on_menu_item handles it separately.
  static constexpr std::pair<std::string_view, const char*> kCommands[] = {
      {system_item::kUndo, WEBKIT_EDITING_COMMAND_UNDO},
      {system_item::kRedo, WEBKIT_EDITING_COMMAND_REDO},
      {system_item::kCut, WEBKIT_EDITING_COMMAND_CUT},
      {system_item::kCopy, WEBKIT_EDITING_COMMAND_COPY},
      {system_item::kPaste, WEBKIT_EDITING_COMMAND_PASTE},
      {system_item::kSelectAll, WEBKIT_EDITING_COMMAND_SELECT_ALL}};
  for (const auto& [item, command] : kCommands) {
    if (item == id) return command;
  }
  return nullptr;
}

}  // namespace

// _Exit skips atexit handlers and static destructors, so all streams are flushed first.
void exit_with_failure(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(nullptr);
  std::_Exit(101);
}

// Index 0, the program path, is skipped. Only an exact match counts, so "--automation=1" does not.
bool automation_requested(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == kAutomationSwitch) return true;
  }
  return false;
}

// Members are initialised in declaration order: context_ and main_loop_ come before events_ and
// bridge_, which read them. The lambdas capture this and read window_ and dispatcher_ only when
// called.
Shell::Shell(AppContext context, ShellPlugins plugins, ServiceFactory services)
    : context_(std::move(context)),
      plugins_(plugins),
      services_(std::move(services)),
      events_(main_loop_, context_.permissions,
              [this]() -> WebKitWebView* { return window_ ? window_->web_view() : nullptr; }),
      incoming_(events_),
      bridge_(context_.permissions, [this] { return dispatcher_.get(); }) {}

Shell::~Shell() {
  if (app_) g_object_unref(app_);
}

Status Shell::build(int argc, char** argv) {
  // gtk_init_check removes the options it consumes, so the arguments are saved only after it runs.
  if (!gtk_init_check(&argc, &argv)) return fail("cannot open display");
  arguments_.assign(argv, argv + argc);
  automation_ = automation_requested(arguments_);
  g_set_application_name(std::string(context_.product_name).c_str());

  const std::string identifier(context_.identifier);
  // The id is checked before the application is created, so an invalid one fails build. With
  // HANDLES_COMMAND_LINE, "command-line" fires in the first instance for its own start and for
  // each later one.
  if (!g_application_id_is_valid(identifier.c_str())) return fail("invalid application identifier");
  app_ = gtk_application_new(identifier.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
  return success();
}

int Shell::run() {
  std::vector<char*> argv;
  // argv points into the strings of arguments_, which must stay unchanged while the loop runs.
  for (std::string& argument : arguments_) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return g_application_run(G_APPLICATION(app_), static_cast<int>(arguments_.size()), argv.data());
}

GtkWindow* Shell::main_window() const {
  return window_ ? window_->gtk_window() : nullptr;
}

// Runs once in the first instance, before "command-line". A setup failure ends the process with
// exit code 101.
void Shell::on_startup(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  shell->create_window();
  const Status ready = shell->setup();
  if (!ready.ok()) exit_with_failure("Failed to setup app: " + ready.error());
}

// The web context gets its scheme, download policy and automation flag before the window makes a
// view from it.
void Shell::create_window() {
  use_program_icon(context_.icons);
  web_context_ = webkit_web_context_new();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_asset_scheme(web_context_, context_);
  refuse_downloads(web_context_);
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  MainWindow::Hooks hooks;
  // Every view that is made gets the bridge handler and file drop, including each view an
  // automation session asks for.
  hooks.on_view_created = [this](WebKitWebView* view) {
    bridge_.attach(view);
    attach_file_drop(GTK_WIDGET(view), events_);
  };
  hooks.on_configure = [this](const WindowGeometry& geometry) {
    if (keeper_) keeper_->on_configure(geometry);
  };
  hooks.on_close_requested = [this] {
    if (keeper_) keeper_->on_close_requested();
  };
  window_ = std::make_unique<MainWindow>(app_, context_, web_context_, std::move(hooks));
  // Under automation the view is made when the driver's session asks for it.
  if (!automation_) window_->create_web_view(false, 1.0);
}

// Gives the WebDriver session the package name and the version split into three numbers. Views
// made for a session use the stored zoom, or 1.0 before the state is loaded.
void Shell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                  gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(shell->context_.package_name).c_str());
  guint64 version[3];
  version_numbers(shell->context_.version, version);
  webkit_application_info_set_version(info, version[0], version[1], version[2]);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                     auto* owner = static_cast<Shell*>(data);
                     if (!owner->window_) return nullptr;
                     const double zoom = owner->state_ ? owner->state_->zoom.copy() : 1.0;
                     return owner->window_->create_web_view(true, zoom);
                   }),
                   shell);
}

Status Shell::setup() {
  // Configuration folder and settings.
  const std::optional<std::string> base = plugins_.folders.config_dir();
  if (!base) return fail("no configuration folder for the user");
  // The settings live in <config folder>/<identifier>/, and the folders are created if missing.
  const fs::path folder = fs::path(*base) / std::string(context_.identifier);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return os_failure(error.value());
  state_ = load_app_state(folder / std::string(kSettingsFileName));
  // One snapshot serves the service factory, the theme, the window bounds and the menu events'
  // start.
  const SettingsDocument settings = settings_snapshot(*state_);

  // From here on commands find the state.
  incoming_.attach(*state_);
  incoming_.set_window_presenter([this] {
    if (window_) window_->present();
  });
  const CommandContext commands =
      services_(ServiceRequest{*state_, settings, incoming_, events_, main_loop_});
  // The bridge returns "not ready" until this pointer is set.
  dispatcher_ = std::make_unique<Dispatcher>(commands, runtime_, main_loop_);

  // The menu bar and the dialogs open in the page's theme.
  plugins_.theme.follow(page_theme_of(settings));

  const std::string_view display_name = localized_product_name(ui_language_tag());
  // window_ already exists here because startup runs create_window before setup.
  menu_ = std::make_unique<MenuEvents>(*state_, events_, plugins_.opener, *window_);
  if (Status menu = install_menu(display_name); !menu.ok()) return menu;

  // When the window does not exist, keeper_ stays null, and configure, close and quit then save no
  // bounds.
  if (window_->exists()) {
    window_->set_title(display_name);
    window_->restore(bounds_to_restore(settings));
    keeper_ = std::make_unique<WindowBoundsKeeper>(*state_, [this] { return window_->measure(); });
    window_->show();
  }

  std::error_code cwd_error;
  const fs::path working_folder = fs::current_path(cwd_error);
  // Drops the program path. If the working folder cannot be read, an empty path is passed.
  incoming_.handle(
      std::vector<std::string>(arguments_.begin() + (arguments_.empty() ? 0 : 1), arguments_.end()),
      cwd_error ? fs::path() : working_folder);
  return success();
}

// The actions are added before the bar is installed. The application holds its own reference to
// the bar, so ours is released.
Status Shell::install_menu(std::string_view display_name) {
  GMenuModel* bar = build_menu_bar(display_name);
  if (!bar) return fail("the menu bar could not be built");
  add_menu_actions(G_ACTION_MAP(app_), [this](std::string_view id) { on_menu_item(id); });
  install_menu_bar(app_, bar);
  g_object_unref(bar);
  return success();
}

// Quit first lets the keeper record the bounds and then destroys the window. Editing items go to
// the page, and all other items go to MenuEvents once it exists.
void Shell::on_menu_item(std::string_view id) {
  if (id == system_item::kQuit) {
    if (keeper_) keeper_->on_exit_requested();
    window_->destroy();
  } else if (const char* command = editing_command(id)) {
    window_->execute_editing_command(command);
  } else if (menu_) {
    menu_->on_menu_event(id);
  }
}

// A local invocation returns at once. A remote one's full argument list, program path included, is
// copied before the GLib array is freed. The 0 returned is the later instance's exit status.
int Shell::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  // The first start's own arguments were taken by setup.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  auto* shell = static_cast<Shell*>(self);
  int count = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &count);
  std::vector<std::string> arguments(argv, argv + count);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(command_line);
  shell->incoming_.on_second_instance(arguments, cwd ? fs::path(cwd) : fs::path());
  return 0;
}

// With a keeper, exit handling goes through it. Otherwise, if the state was loaded, any running
// job is cancelled.
void Shell::on_shutdown(GApplication*, gpointer self) {
  auto* shell = static_cast<Shell*>(self);
  if (shell->keeper_) {
    shell->keeper_->on_exit_requested();
  } else if (shell->state_) {
    shell->state_->cancel_running_job();
  }
}

}  // namespace kel
