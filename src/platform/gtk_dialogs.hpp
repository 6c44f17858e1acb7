#pragma once
// Native dialogs through GTK: file choosers and a two-button message box. Each call builds and
// shows its dialog on the main thread (through the default main context) and blocks the calling
// thread until the dialog closes, so it must never be called on the main thread itself; there
// it answers as if cancelled.
#include <functional>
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
  std::optional<std::string> pick_folder(const std::string& title,
                                         bool can_create_folders) override;
  bool message_box(const MessageBoxSpec& spec) override;

 private:
  OwnerWindow owner_;
};

// The local paths of chosen files (GFile*), in order; a file with none (a remote location) is
// left out.
std::vector<std::string> local_paths(GSList* files);

// "jpg" -> "*.[jJ][pP][gG]"; "*" stays "*".
std::string case_insensitive_pattern(const std::string& extension);

}  // namespace kel
