#pragma once
// What the platform provides to the commands and the menu. The real implementations live in
// src/platform; tests use fakes, so every command runs without a window.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "codec/image.hpp"
#include "engine/job_events.hpp"  // EventSink: emit(event, JSON payload) from any thread

namespace kel {

// Runs closures on the main (event-loop) thread, in the order they were posted.
class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Callable from any thread.
  virtual void post(std::function<void()> task) = 0;
  // Callable from any thread. Runs the task once `delay` has passed; it keeps no order with
  // the posted tasks.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots; "*" matches every file
};

enum class MessageKind { Info, Warning, Error };

struct MessageBoxSpec {
  MessageKind kind = MessageKind::Info;
  std::string title;
  std::string text;
  std::string ok_label;
  std::string cancel_label;

  bool operator==(const MessageBoxSpec&) const = default;
};

// Native dialogs. Each call shows its dialog on the main thread and blocks the calling thread
// (never the main thread) until it closes. A chosen entry is a local path; an entry that is no
// local file is left out. The pickers keep the window from reacting while they are open, and
// only one is open at a time: a picker asked for while another is open answers as cancelled.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Several files; empty when cancelled. Opens where the last files or folders were picked.
  virtual std::vector<std::string> pick_files(const std::string& title,
                                              const std::vector<FileFilter>& filters) = 0;
  // Several folders; empty when cancelled. Opens where the last files or folders were picked.
  virtual std::vector<std::string> pick_folders(const std::string& title) = 0;
  // One folder; nullopt when cancelled. Opens at `start_folder`, or at the nearest folder above
  // it that exists; "" leaves it to the platform.
  virtual std::optional<std::string> pick_folder(const std::string& title, bool can_create_folders,
                                                 const std::string& start_folder) = 0;
  // True when the first (OK) button was chosen; false for the second, the close box or Escape.
  virtual bool message_box(const MessageBoxSpec& spec) = 0;
};

// The system's default handlers. Each returns whether the system accepted the request.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual bool open_url(const std::string& url) = 0;
  virtual bool open_path(const std::string& path) = 0;
  // Shows the item selected in its folder.
  virtual bool reveal_item(const std::string& path) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // Called on the main thread.
  virtual bool set_image(const RgbaBuffer& image) = 0;
};

// The page's display mode, as the settings document stores it under `theme`.
enum class PageTheme { Light, Dark, System };

// The native parts of the window (its menu bar, the dialogs) drawn in the page's theme; System
// follows the desktop's preference. Called on the main thread.
class NativeTheme {
 public:
  virtual ~NativeTheme() = default;
  virtual void follow(PageTheme theme) = 0;
};

// The window and web view operations of the menu. Each does nothing when there is no window
// and ignores its own failures.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  // Runs "location.reload()" in the page without waiting for it.
  virtual void reload() = 0;
  // Closes the developer tools when they are open, opens them otherwise.
  virtual void toggle_devtools() = 0;
  // Leaves full screen when in it, enters it otherwise.
  virtual void toggle_fullscreen() = 0;
  virtual void apply_zoom(double factor) = 0;
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  virtual std::optional<std::string> pictures() = 0;
  virtual std::optional<std::string> documents() = 0;
  // The per-user configuration base folder (the settings folder is this joined with the
  // identifier).
  virtual std::optional<std::string> config_dir() = 0;
  // HOME, then USERPROFILE, then ".".
  virtual std::string home() = 0;
};

}  // namespace kel
