#pragma once
// Native dialogs through GTK: file choosers and a two-button message box. Each call builds and
// shows its dialog on the main thread (through the default main context) and blocks the calling
// thread until the dialog closes, so it must never be called on the main thread itself; there
// it answers as if cancelled. The choosers are modal, one at a time, and the image choosers open
// where the last of them was used, as file dialogs do on other desktops.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "app/platform_services.hpp"

namespace kel {

class GtkDialogs final : public Dialogs {
 public:
  // The window each dialog belongs to (transient for it), asked on the main thread as the dialog
  // is built; null, or no function, leaves the dialog without one.
  using OwnerWindow = std::function<GtkWindow*()>;
  explicit GtkDialogs(OwnerWindow owner = {});

  std::vector<std::string> pick_files(const std::string& title,
                                      const std::vector<FileFilter>& filters) override;
  std::vector<std::string> pick_folders(const std::string& title) override;
  std::optional<std::string> pick_folder(const std::string& title, bool can_create_folders,
                                         const std::string& start_folder) override;
  bool message_box(const MessageBoxSpec& spec) override;

 private:
  std::string image_folder();
  // What an image chooser gave, on the main thread; where it was picked is kept for the next.
  std::vector<std::string> chosen_images(GtkWidget* chooser, int response);

  OwnerWindow owner_;
  std::atomic<bool> chooser_open_{false};
  std::mutex image_folder_lock_;
  std::string image_folder_;  // "" until an image chooser has given files or folders
};

// `path` when it is an existing folder, else the nearest folder above it that exists; "" for a
// relative path or when none exists.
std::string nearest_existing_folder(const std::string& path);

// The local paths of chosen files (GFile*), in order; a file with none (a remote location) is
// left out.
std::vector<std::string> local_paths(GSList* files);

// "jpg" -> "*.[jJ][pP][gG]"; "*" stays "*".
std::string case_insensitive_pattern(const std::string& extension);

}  // namespace kel
