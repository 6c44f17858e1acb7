/*
 * Checks GtkDialogs by running each blocking dialog call on a worker thread with std::async, while
 * the test thread pumps the GTK main loop through test::pump_until_answered. That helper hands the
 * shown dialog to a callback, which inspects and answers it. The tests cover the message box's
 * text and buttons, the pickers' titles, filters, modes and start folders, ownership by a given
 * window, refusing a second picker while one is open, and answering as cancelled when called on
 * the main thread. The helper functions at the end are tested as plain functions.
 */
#include "platform/gtk_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "gtk_test_support.hpp"
#include "platform/glib_handles.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using Paths = std::vector<std::string>;

class GtkDialogsTest : public ::testing::Test {
 protected:
  void SetUp() override { KEL_NEED_DISPLAY(); }
  GtkDialogs dialogs;
};

std::string button_label(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  return button ? gtk_button_get_label(GTK_BUTTON(button)) : "<none>";
}

TEST_F(GtkDialogsTest, MessageBoxShowsTheSpecAndAnswersTheFirstButton) {
  // A blank line in the text and an underscore in the OK label check that the spec reaches the
  // dialog unchanged.
  const MessageBoxSpec spec{MessageKind::Warning, "删除文件", "确定要删除吗？\n\n无法撤销",
                            "删除_A", "算了"};
  // The call blocks until the dialog is answered, so it runs on a worker thread while this thread
  // pumps the loop.
  auto answer = std::async(std::launch::async, [&] { return dialogs.message_box(spec); });
  std::string title, text, ok, cancel;
  GtkMessageType type = GTK_MESSAGE_OTHER;
  ASSERT_TRUE(test::pump_until_answered<bool>(answer, [&](GtkWidget* dialog) {
    ASSERT_TRUE(GTK_IS_MESSAGE_DIALOG(dialog));
    title = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* shown = nullptr;
    g_object_get(dialog, "text", &shown, "message-type", &type, nullptr);
    text = shown ? shown : "";
    g_free(shown);
    ok = button_label(dialog, GTK_RESPONSE_OK);
    cancel = button_label(dialog, GTK_RESPONSE_CANCEL);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  }));
  EXPECT_TRUE(answer.get());
  EXPECT_EQ(title, "删除文件");
  EXPECT_EQ(text, "确定要删除吗？\n\n无法撤销");
  EXPECT_EQ(type, GTK_MESSAGE_WARNING);
  EXPECT_EQ(ok, "删除_A");
  EXPECT_EQ(cancel, "算了");
}

TEST_F(GtkDialogsTest, MessageBoxAnswersFalseForTheSecondButtonCloseAndEscape) {
  // Cancel, closing the window and the dialog's close signal must each answer false.
  const std::function<void(GtkWidget*)> ways[] = {
      [](GtkWidget* d) { gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL); },
      [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); },
      [](GtkWidget* d) { g_signal_emit_by_name(d, "close"); },  // the Escape key
  };
  for (const auto& way : ways) {
    auto answer = std::async(std::launch::async, [&] {
      return dialogs.message_box({MessageKind::Error, "t", "m", "OK", "Cancel"});
    });
    ASSERT_TRUE(test::pump_until_answered<bool>(answer, way));
    EXPECT_FALSE(answer.get());
  }
}

TEST_F(GtkDialogsTest, ImagePickerHasItsTitleFiltersAndSeveralFiles) {
  // The first filter must be the one selected when the picker opens.
  const std::vector<FileFilter> filters = {{"图片", {"jpg", "png"}}, {"所有文件", {"*"}}};
  auto answer =
      std::async(std::launch::async, [&] { return dialogs.pick_files("选择图片", filters); });
  std::string title;
  std::vector<std::string> filter_names;
  std::string current;
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_SAVE;
  bool multiple = false;
  ASSERT_TRUE(test::pump_until_answered<Paths>(answer, [&](GtkWidget* dialog) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    title = gtk_window_get_title(GTK_WINDOW(dialog));
    action = gtk_file_chooser_get_action(chooser);
    multiple = gtk_file_chooser_get_select_multiple(chooser);
    GSList* list = gtk_file_chooser_list_filters(chooser);
    for (GSList* item = list; item; item = item->next) {
      filter_names.emplace_back(gtk_file_filter_get_name(GTK_FILE_FILTER(item->data)));
    }
    g_slist_free(list);
    if (GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser)) {
      current = gtk_file_filter_get_name(filter);
    }
    // A cancelled file picker answers with an empty list.
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }));
  EXPECT_EQ(answer.get(), Paths{});
  EXPECT_EQ(title, "选择图片");
  EXPECT_EQ(action, GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_TRUE(multiple);
  EXPECT_EQ(filter_names, (std::vector<std::string>{"图片", "所有文件"}));
  EXPECT_EQ(current, "图片");
}

// True once the chooser has any file selected; the list is freed together with its references.
bool chooser_has_selection(GtkFileChooser* chooser) {
  GSList* files = gtk_file_chooser_get_files(chooser);
  const bool any = files != nullptr;
  g_slist_free_full(files, g_object_unref);
  return any;
}

TEST_F(GtkDialogsTest, FolderPickers) {
  test::TempDir dir;
  bool multiple = true, create = false;
  auto one = std::async(std::launch::async,
                        [&] { return dialogs.pick_folder("选择输出文件夹", true, ""); });
  ASSERT_TRUE(test::pump_until_answered<std::optional<std::string>>(one, [&](GtkWidget* dialog) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    multiple = gtk_file_chooser_get_select_multiple(chooser);
    create = gtk_file_chooser_get_create_folders(chooser);
    // Accepting before the folder has loaded would leave nothing selected, hence the wait of up to
    // 3000 rounds of 10 ms, about 30 seconds.
    gtk_file_chooser_set_current_folder(chooser, dir.path().c_str());
    // The chooser takes the folder once it has loaded it.
    for (int waits = 0; waits < 3000 && !chooser_has_selection(chooser); ++waits) {
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(10'000);
    }
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }));
  // Accepting the select-folder chooser answers with the folder it shows.
  EXPECT_EQ(one.get(), std::optional<std::string>(dir.path().string()));
  EXPECT_FALSE(multiple);
  EXPECT_TRUE(create);

  auto several =
      std::async(std::launch::async, [&] { return dialogs.pick_folders("选择图片文件夹"); });
  ASSERT_TRUE(test::pump_until_answered<Paths>(several, [&](GtkWidget* dialog) {
    multiple = gtk_file_chooser_get_select_multiple(GTK_FILE_CHOOSER(dialog));
    gtk_window_close(GTK_WINDOW(dialog));
  }));
  EXPECT_EQ(several.get(), Paths{});
  EXPECT_TRUE(multiple);
}

TEST_F(GtkDialogsTest, EveryDialogBelongsToTheOwnerWindow) {
  // A real toplevel acts as the owner; the dialogs get it through the lambda passed to GtkDialogs.
  GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkDialogs owned([owner] { return GTK_WINDOW(owner); });
  const std::vector<std::pair<const char*, std::function<void()>>> dialogs_of_each_kind = {
      {"message box",
       [&] {
         owned.message_box({MessageKind::Info, "t", "m", "OK", "Cancel"});
       }},
      {"images",
       [&] {
         owned.pick_files("选择图片", {{"图片", {"png"}}});
       }},
      {"folders", [&] { owned.pick_folders("选择图片文件夹"); }},
      {"output folder", [&] { owned.pick_folder("选择输出文件夹", true, ""); }},
  };
  for (const auto& [kind, show] : dialogs_of_each_kind) {
    SCOPED_TRACE(kind);
    auto answer = std::async(std::launch::async, show);
    GtkWindow* parent = nullptr;
    bool modal = false;
    ASSERT_TRUE(test::pump_until_answered<void>(answer, [&](GtkWidget* dialog) {
      parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
      modal = gtk_window_get_modal(GTK_WINDOW(dialog));
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }));
    EXPECT_EQ(parent, GTK_WINDOW(owner));
    // The window takes no clicks or keys while a picker is open.
    if (std::string_view(kind) != "message box") {
      EXPECT_TRUE(modal);
    }
  }
  gtk_widget_destroy(owner);
}

// The dialogs on the screen, once the main loop has nothing left to do.
std::vector<GtkWidget*> visible_dialogs() {
  // Draining pending events first makes sure dialogs that were just shown or hidden are counted
  // correctly.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  std::vector<GtkWidget*> dialogs;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      dialogs.push_back(GTK_WIDGET(item->data));
    }
  }
  g_list_free(windows);
  return dialogs;
}

// Runs the main loop until `done` or a generous limit.
bool pump_until(const std::function<bool()>& done) {
  // Up to 3000 rounds with 10 ms sleeps, about 30 seconds, draining every pending event before
  // each check.
  for (int waits = 0; waits < 3000; ++waits) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(10'000);
  }
  return false;
}

TEST_F(GtkDialogsTest, APickerAskedForWhileAnotherIsOpenAnswersAsCancelled) {
  // Each second picker returns true when it came back cancelled: an empty list or no folder.
  const std::vector<std::pair<const char*, std::function<bool()>>> second_pickers = {
      {"images",
       [&] {
         return dialogs.pick_files("选择图片", {{"图片", {"png"}}}).empty();
       }},
      {"folders", [&] { return dialogs.pick_folders("选择图片文件夹").empty(); }},
      {"output folder", [&] { return !dialogs.pick_folder("选择输出文件夹", true, ""); }},
  };
  for (const auto& [kind, second] : second_pickers) {
    SCOPED_TRACE(kind);
    auto first =
        std::async(std::launch::async, [&] { return dialogs.pick_folders("选择图片文件夹"); });
    bool cancelled = false;
    std::size_t open = 0;
    ASSERT_TRUE(test::pump_until_answered<Paths>(first, [&](GtkWidget* dialog) {
      // Asked from inside the first picker's callback, so the first picker is certainly still
      // open.
      auto answer = std::async(std::launch::async, second);
      // Waits until either the second call answers or a second dialog appears, whichever comes
      // first.
      pump_until([&] {
        return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               visible_dialogs().size() > 1;
      });
      open = visible_dialogs().size();
      // Any extra dialog is cancelled so that a failing case cannot hang the test.
      for (GtkWidget* other : visible_dialogs()) {
        if (other != dialog) gtk_dialog_response(GTK_DIALOG(other), GTK_RESPONSE_CANCEL);
      }
      pump_until(
          [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
      cancelled = answer.get();
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    }));
    EXPECT_EQ(open, 1u) << "one picker at a time";
    EXPECT_TRUE(cancelled);
  }
  // Once the first has closed, the next opens.
  auto next =
      std::async(std::launch::async, [&] { return dialogs.pick_folders("选择图片文件夹"); });
  bool shown = false;
  ASSERT_TRUE(test::pump_until_answered<Paths>(next, [&](GtkWidget* dialog) {
    shown = true;
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  }));
  EXPECT_TRUE(shown);
}

// Empty while the chooser has no current folder.
std::string current_folder(GtkWidget* dialog) {
  GCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
  return folder ? folder.get() : "";
}

TEST_F(GtkDialogsTest, TheOutputPickerOpensAtItsFolderAndTheImagePickersWhereTheyWereLastUsed) {
  test::TempDir dir;
  const std::filesystem::path out = dir.path() / "out";
  const std::filesystem::path photos = dir.path() / "photos";
  std::filesystem::create_directories(out);
  std::filesystem::create_directories(photos / "2024");
  test::write_file((photos / "a.png").string(), "not really");

  // The output folder, or the nearest folder above it while it does not exist yet.
  for (const auto& [stored, shown] :
       {std::pair{out, out}, std::pair{out / "Kelvanto" / "x", out}}) {
    // The second pair stores a folder that does not exist, so the picker must open at out, the
    // nearest existing folder above it.
    std::string opened;
    auto answer = std::async(std::launch::async,
                             [&] { return dialogs.pick_folder("选择输出文件夹", true, stored); });
    ASSERT_TRUE(test::pump_until_answered<std::optional<std::string>>(answer, [&](GtkWidget* d) {
      // Waits until the chooser reports the expected folder before reading it.
      pump_until([&] { return current_folder(d) == shown.string(); });
      opened = current_folder(d);
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    }));
    EXPECT_EQ(opened, shown.string()) << stored;
  }

  // Files picked in photos: the folder picker opens there next, and after it is cancelled the
  // file picker too.
  auto files = std::async(std::launch::async, [&] {
    return dialogs.pick_files("选择图片", {{"所有文件", {"*"}}});
  });
  ASSERT_TRUE(test::pump_until_answered<Paths>(files, [&](GtkWidget* d) {
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(d);
    gtk_file_chooser_set_current_folder(chooser, photos.c_str());
    pump_until([&] { return current_folder(d) == photos.string(); });
    // The folder loads after it is set, and the end of that load may move the selection to its
    // first row (the folder 2024, which accepting would open instead of answering).
    const std::string picked = (photos / "a.png").string();
    pump_until([&] {
      GCharPtr selected(gtk_file_chooser_get_filename(chooser));
      if (selected && picked == selected.get()) return true;
      gtk_file_chooser_unselect_all(chooser);
      // Reselecting on each round undoes any selection move made by the folder load.
      gtk_file_chooser_select_filename(chooser, picked.c_str());
      return false;
    });
    gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
  }));
  EXPECT_EQ(files.get(), Paths{(photos / "a.png").string()});
  // Both the folder picker and the image picker must now open in photos, the folder of the last
  // picked file.
  for (const char* kind : {"folders", "images"}) {
    SCOPED_TRACE(kind);
    std::string opened;
    auto answer = std::async(std::launch::async, [&] {
      return std::string_view(kind) == "folders" ? dialogs.pick_folders("选择图片文件夹")
                                                 : dialogs.pick_files("选择图片", {});
    });
    ASSERT_TRUE(test::pump_until_answered<Paths>(answer, [&](GtkWidget* d) {
      pump_until([&] { return current_folder(d) == photos.string(); });
      opened = current_folder(d);
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    }));
    EXPECT_EQ(opened, photos.string());
  }
}

// Examples: a missing deeper path falls back to a, a file falls back to its folder, the root stays
// the root, and relative or empty input gives empty.
TEST(NearestExistingFolder, TheFolderOrTheNearestOneAboveIt) {
  test::TempDir dir;
  std::filesystem::create_directories(dir.path() / "a");
  test::write_file((dir.path() / "a" / "f.txt").string(), "x");
  const std::string a = (dir.path() / "a").string();
  EXPECT_EQ(nearest_existing_folder(a), a);
  EXPECT_EQ(nearest_existing_folder(a + "/missing/deeper"), a);
  EXPECT_EQ(nearest_existing_folder(a + "/f.txt"), a) << "a file is no folder";
  EXPECT_EQ(nearest_existing_folder("/"), "/");
  EXPECT_EQ(nearest_existing_folder("relative/path"), "");
  EXPECT_EQ(nearest_existing_folder(""), "");
}

// Runs as an idle callback on the thread that pumps the main loop, so message_box is called on the
// main thread; the promise carries its answer back.
gboolean ask_on_main_thread(gpointer data) {
  auto* answer = static_cast<std::promise<bool>*>(data);
  GtkDialogs dialogs;
  answer->set_value(dialogs.message_box({MessageKind::Info, "t", "m", "OK", "Cancel"}));
  return G_SOURCE_REMOVE;
}

TEST_F(GtkDialogsTest, OnTheMainThreadItAnswersAsCancelledInsteadOfBlocking) {
  std::promise<bool> promise;
  auto answer = promise.get_future();
  g_idle_add(ask_on_main_thread, &promise);
  bool shown = false;
  // The callback runs only if a dialog appears, so shown staying false proves that none did.
  ASSERT_TRUE(test::pump_until_answered<bool>(answer, [&](GtkWidget*) { shown = true; }));
  EXPECT_FALSE(answer.get());
  EXPECT_FALSE(shown);
}

// Only file URIs are kept, decoded and in their original order; %25 becomes %.
TEST(LocalPaths, ChosenFilesThatAreNoLocalFileAreLeftOut) {
  GSList* files = nullptr;
  for (const char* uri : {"file:///a/3.png", "sftp://h/x.png", "file:///a/1.txt",
                          "file:///a/2%25.jpg", "smb://host/out"}) {
    files = g_slist_append(files, g_file_new_for_uri(uri));
  }
  EXPECT_EQ(local_paths(files), (Paths{"/a/3.png", "/a/1.txt", "/a/2%.jpg"}));
  g_slist_free_full(files, g_object_unref);
}

// Each letter becomes a bracket pair of both cases, and the * wildcard passes through unchanged.
TEST(FileFilterPattern, ExtensionsMatchInAnyLetterCase) {
  EXPECT_EQ(case_insensitive_pattern("jpg"), "*.[jJ][pP][gG]");
  EXPECT_EQ(case_insensitive_pattern("tiff"), "*.[tT][iI][fF][fF]");
  EXPECT_EQ(case_insensitive_pattern("*"), "*");
}

}  // namespace
}  // namespace kel
