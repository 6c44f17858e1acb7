/*
 * Runs GTK dialogs for callers on other threads and blocks each caller until the answer comes. The
 * file pickers first take the single ChooserClaim and resolve their start folder on the calling
 * thread. run_dialog then posts a DialogRun to an idle source, and show_dialog builds the dialog
 * on the main thread and hands the run to the dialog's object data. A response, or the dialog's
 * destruction, completes the run once and fulfils the promise the caller waits on. image_folder_
 * keeps the folder last shown by an image chooser under a mutex; it is written on the main thread
 * and read by the next call.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/glib_handles.hpp"

namespace kel {
namespace {

constexpr int kResponseNone = GTK_RESPONSE_NONE;

// One dialog on its way through the main thread. Owned by the idle source until the dialog
// exists, then by the dialog, so the answer is given once whether the dialog gets a response or
// is destroyed without one.
struct DialogRun {
  std::function<GtkWidget*()> build;
  std::function<GtkWindow*()> owner;
  std::function<void(GtkWidget*, int)> finish;
  // Set by the first complete(); any later call does nothing.
  bool finished = false;

  void complete(GtkWidget* dialog, int response) {
    if (finished) return;
    finished = true;
    finish(dialog, response);
  }
};

// Completes before destroying: destroying frees the object data, and delete_run then finds the run
// finished and only deletes it.
void on_response(GtkDialog* dialog, int response, gpointer data) {
  static_cast<DialogRun*>(data)->complete(GTK_WIDGET(dialog), response);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs when the dialog is destroyed. Without an earlier response it answers as cancelled, so the
// waiting caller is not left blocked.
void delete_run(gpointer data) {
  auto* run = static_cast<DialogRun*>(data);
  run->complete(nullptr, kResponseNone);
  delete run;
}

gboolean show_dialog(gpointer data) {
  auto run = std::unique_ptr<DialogRun>(static_cast<DialogRun*>(data));
  // Without a display nothing is built, and the caller gets the cancelled value.
  GtkWidget* dialog = gdk_display_get_default() ? run->build() : nullptr;
  if (!dialog) {
    run->complete(nullptr, kResponseNone);
    return G_SOURCE_REMOVE;
  }
  if (GtkWindow* owner = run->owner ? run->owner() : nullptr) {
    gtk_window_set_transient_for(GTK_WINDOW(dialog), owner);
  }
  // From here the dialog owns the run, and the response handler uses the same pointer.
  DialogRun* owned = run.release();
  g_object_set_data_full(G_OBJECT(dialog), "kel-dialog-run", owned, delete_run);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), owned);
  gtk_window_present(GTK_WINDOW(dialog));
  return G_SOURCE_REMOVE;
}

// Builds the dialog on the main thread and waits here for `read`'s answer, which runs on the
// main thread with the dialog (null when there is none) and the response.
template <class T>
T run_dialog(const GtkDialogs::OwnerWindow& owner, std::function<GtkWidget*()> build,
             std::function<T(GtkWidget*, int)> read, T if_cancelled) {
  // On the main thread, waiting would block the loop that has to show the dialog, so the cancelled
  // value comes back at once.
  if (g_main_context_is_owner(g_main_context_default())) return if_cancelled;
  auto promise = std::make_shared<std::promise<T>>();
  std::future<T> answer = promise->get_future();
  auto* run = new DialogRun;
  run->build = std::move(build);
  run->owner = owner;
  // read runs on the main thread. A finish with no dialog (no display, or destroyed without a
  // response) gives if_cancelled.
  run->finish = [promise, read = std::move(read), if_cancelled](GtkWidget* dialog, int response) {
    promise->set_value(dialog ? read(dialog, response) : if_cancelled);
  };
  // Always through an idle source: invoking directly could run GTK on this thread when the
  // main loop happens to be idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, show_dialog, run, nullptr);
  // Blocks the calling thread until finish sets the value.
  return answer.get();
}

std::vector<std::string> chosen_entries(GtkWidget* dialog, int response) {
  // Any response but accept, including cancel and closing the window, chooses nothing.
  if (response != GTK_RESPONSE_ACCEPT) return {};
  GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
  std::vector<std::string> entries = local_paths(files);
  g_slist_free_full(files, g_object_unref);
  return entries;
}

// A modal chooser that opens at `folder`, already resolved (see nearest_existing_folder) on the
// calling thread, as a slow mount must not stall the window; "" leaves GTK's choice.
GtkWidget* file_chooser(const std::string& title, GtkFileChooserAction action,
                        const char* accept_label, const std::string& folder) {
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(title.c_str(), nullptr, action, "取消", GTK_RESPONSE_CANCEL,
                                  accept_label, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  if (!folder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
  }
  return dialog;
}

// The claim on the one chooser that may be open; a claim made while another is held holds
// nothing.
class ChooserClaim {
 public:
  // exchange returns the earlier flag, so the claim holds only if no chooser was open, and only a
  // holding claim clears the flag. Example: a second pick while a chooser is open finds true,
  // holds nothing and returns empty at once.
  explicit ChooserClaim(std::atomic<bool>& open) : open_(open), held_(!open.exchange(true)) {}
  ChooserClaim(const ChooserClaim&) = delete;
  ChooserClaim& operator=(const ChooserClaim&) = delete;
  ~ChooserClaim() {
    if (held_) open_ = false;
  }
  explicit operator bool() const { return held_; }

 private:
  std::atomic<bool>& open_;
  bool held_;
};

// Info, and any value not listed, get the info message type.
GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::Warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::Error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::Info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

void add_plain_button(GtkWidget* dialog, const std::string& label, int response) {
  // A plain label: an underscore in the text is shown, not taken as a mnemonic.
  GtkWidget* button = gtk_button_new_with_label(label.c_str());
  // Lets the button become the dialog's default, which the default response set afterwards relies
  // on.
  gtk_widget_set_can_default(button, TRUE);
  gtk_widget_show(button);
  gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
}

}  // namespace

std::vector<std::string> local_paths(GSList* files) {
  std::vector<std::string> paths;
  for (GSList* item = files; item; item = item->next) {
    // Files with no local path (g_file_get_path gives null) are left out.
    if (GCharPtr path{g_file_get_path(G_FILE(item->data))}) paths.emplace_back(path.get());
  }
  return paths;
}

// Builds a glob that matches the extension in any letter case: jpg gives *.[jJ][pP][gG] and mp4
// gives *.[mM][pP]4, while * alone matches every file.
std::string case_insensitive_pattern(const std::string& extension) {
  if (extension == "*") return "*";
  std::string pattern = "*.";
  for (const char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// Walks up from an absolute path until it reaches a folder that exists: /home/u/gone/x gives
// /home/u when that folder exists. A relative path, or reaching the root without a folder, gives
// an empty string; a failed check counts as no folder.
std::string nearest_existing_folder(const std::string& path) {
  namespace fs = std::filesystem;
  fs::path folder(path);
  if (!folder.is_absolute()) return {};
  for (;;) {
    std::error_code error;
    if (fs::is_directory(folder, error)) return folder.string();
    if (!folder.has_relative_path()) return {};
    folder = folder.parent_path();
  }
}

GtkDialogs::GtkDialogs(OwnerWindow owner) : owner_(std::move(owner)) {}

std::string GtkDialogs::image_folder() {
  std::lock_guard<std::mutex> lock(image_folder_lock_);
  return image_folder_;
}

// Runs on the main thread as the dialog's read step. It remembers the folder for the next pick and
// returns the chosen paths; an empty choice leaves the remembered folder as it was.
std::vector<std::string> GtkDialogs::chosen_images(GtkWidget* chooser, int response) {
  std::vector<std::string> chosen = chosen_entries(chooser, response);
  if (chosen.empty()) return chosen;
  // The folder shown; a chooser showing its recent files has none, then the first one's folder.
  GCharPtr shown(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(chooser)));
  std::string folder = shown ? std::string(shown.get())
                             : std::filesystem::path(chosen.front()).parent_path().string();
  // Locked because image_folder() is read on the calling threads.
  std::lock_guard<std::mutex> lock(image_folder_lock_);
  image_folder_ = std::move(folder);
  return chosen;
}

std::vector<std::string> GtkDialogs::pick_files(const std::string& title,
                                                const std::vector<FileFilter>& filters) {
  // While another chooser is open, this returns nothing at once instead of waiting.
  const ChooserClaim claim(chooser_open_);
  if (!claim) return {};
  return run_dialog<std::vector<std::string>>(
      owner_,
      [title, filters, folder = nearest_existing_folder(image_folder())] {
        GtkWidget* dialog = file_chooser(title, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", folder);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
        for (const FileFilter& filter : filters) {
          GtkFileFilter* gtk_filter = gtk_file_filter_new();
          gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
          for (const std::string& extension : filter.extensions) {
            gtk_file_filter_add_pattern(gtk_filter, case_insensitive_pattern(extension).c_str());
          }
          gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);  // takes it
        }
        return dialog;
      },
      [this](GtkWidget* dialog, int response) { return chosen_images(dialog, response); }, {});
}

std::vector<std::string> GtkDialogs::pick_folders(const std::string& title) {
  const ChooserClaim claim(chooser_open_);
  if (!claim) return {};
  return run_dialog<std::vector<std::string>>(
      owner_,
      [title, folder = nearest_existing_folder(image_folder())] {
        GtkWidget* dialog =
            file_chooser(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", folder);
        gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
        return dialog;
      },
      [this](GtkWidget* dialog, int response) { return chosen_images(dialog, response); }, {});
}

// Starts from the caller's folder rather than the remembered image folder, and does not update
// that folder; with several chosen, only the first counts.
std::optional<std::string> GtkDialogs::pick_folder(const std::string& title,
                                                   bool can_create_folders,
                                                   const std::string& start_folder) {
  const ChooserClaim claim(chooser_open_);
  if (!claim) return std::nullopt;
  return run_dialog<std::optional<std::string>>(
      owner_,
      [title, can_create_folders, folder = nearest_existing_folder(start_folder)] {
        GtkWidget* dialog =
            file_chooser(title, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "选择", folder);
        gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), can_create_folders);
        return dialog;
      },
      [](GtkWidget* dialog, int response) -> std::optional<std::string> {
        std::vector<std::string> entries = chosen_entries(dialog, response);
        if (entries.empty()) return std::nullopt;
        return std::move(entries.front());
      },
      std::nullopt);
}

// Takes no chooser claim. Only the OK button gives true; cancel, closing the dialog or having no
// display give false.
bool GtkDialogs::message_box(const MessageBoxSpec& spec) {
  return run_dialog<bool>(
      owner_,
      [spec] {
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GtkDialogFlags(0), message_type(spec.kind),
                                   GTK_BUTTONS_NONE, "%s", spec.text.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
        add_plain_button(dialog, spec.ok_label, GTK_RESPONSE_OK);
        add_plain_button(dialog, spec.cancel_label, GTK_RESPONSE_CANCEL);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        return dialog;
      },
      [](GtkWidget*, int response) { return response == GTK_RESPONSE_OK; }, false);
}

}  // namespace kel
