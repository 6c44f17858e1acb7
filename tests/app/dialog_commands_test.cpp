/*
 * Tests the dialog commands against a fake dialog service. Each picker is checked for the title,
 * filters and options it hands to the fake, and for returning the fake's entries.
 * stored_output_folder is checked against a table of settings documents, and confirm_dialog_spec
 * against a table of payloads. dialog_confirm is checked for turning the fake's answer into a
 * button index.
 */
#include "app/dialog_commands.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app_fakes.hpp"

namespace kel {
namespace {

using Paths = std::vector<std::string>;

TEST(DialogPickImages, TitleFiltersAndAnswers) {
  test::FakeDialogs dialogs;
  // With no entries set, the fake picks nothing and the picker answers an empty list rather than
  // failing; the call still records its title and filters.
  EXPECT_EQ(dialog_pick_images(dialogs), Paths{});
  EXPECT_EQ(dialogs.last_title, "选择图片");
  // There are exactly two filters, in this order: the image extensions first, then the catch-all
  // "*" entry.
  ASSERT_EQ(dialogs.last_filters.size(), 2u);
  EXPECT_EQ(dialogs.last_filters[0].name, "图片");
  EXPECT_EQ(dialogs.last_filters[0].extensions,
            (Paths{"jpg", "jpeg", "jpe", "jfif", "png", "webp", "avif", "tif", "tiff", "gif", "bmp",
                   "heic", "heif", "svg"}));
  EXPECT_EQ(dialogs.last_filters[1].name, "所有文件");
  EXPECT_EQ(dialogs.last_filters[1].extensions, Paths{"*"});

  // Entries come back exactly as the fake gives them, in the same order, with no filtering by
  // extension: the .txt path and the percent sign pass through untouched.
  dialogs.entries = {"/a/3.png", "/a/1.txt", "/a/2%.jpg"};
  EXPECT_EQ(dialog_pick_images(dialogs), (Paths{"/a/3.png", "/a/1.txt", "/a/2%.jpg"}));
}

TEST(DialogPickFolder, SeveralFolders) {
  test::FakeDialogs dialogs;
  EXPECT_EQ(dialog_pick_folder(dialogs), Paths{});
  // The folder picker goes through pick_folders, so several folders can come back; their order is
  // kept, as "/b" before "/a" shows.
  EXPECT_EQ(dialogs.calls, Paths{"pick_folders"});
  EXPECT_EQ(dialogs.last_title, "选择图片文件夹");
  dialogs.entries = {"/b", "/a"};
  EXPECT_EQ(dialog_pick_folder(dialogs), (Paths{"/b", "/a"}));
}

TEST(DialogPickOutput, OneFolderOrEmpty) {
  test::FakeDialogs dialogs;
  // The second argument is the folder to start in; an empty string names none.
  EXPECT_EQ(dialog_pick_output(dialogs, ""), "");
  EXPECT_EQ(dialogs.last_title, "选择输出文件夹");
  // The output picker is the one dialog here that lets the user create a new folder.
  EXPECT_EQ(dialogs.last_can_create, true);
  dialogs.entries = {"/out"};
  EXPECT_EQ(dialog_pick_output(dialogs, ""), "/out");
}

TEST(DialogPickOutput, OpensAtTheOutputFolderInUse) {
  test::FakeDialogs dialogs;
  dialog_pick_output(dialogs, "/home/u/Pictures/Kelvanto");
  EXPECT_EQ(dialogs.last_start_folder, "/home/u/Pictures/Kelvanto");
}

TEST(DialogPickOutput, TheOutputFolderInTheSettings) {
  // Only a non-empty string at options.output.dir yields a folder. A string holding a NUL, a
  // number, null, a missing key, an array in place of the output object, or a document that is not
  // an object all yield the empty string.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"options":{"output":{"mode":"custom","dir":"/out/a"}}})", "/out/a"},
      {R"({"options":{"output":{"dir":""}}})", ""},
      {R"({"options":{"output":{"dir":5}}})", ""},
      {R"({"options":{"output":{"dir":"/out\u0000/a"}}})", ""},
      {R"({"options":{"output":{"dir":null}}})", ""},
      {R"({"options":{"output":["/out/a"]}})", ""},
      {R"({"options":{"output":{}}})", ""},
      {R"({"options":"/out/a"})", ""},
      {R"({})", ""},
      {R"([])", ""},
  };
  for (const auto& [settings, folder] : cases) {
    EXPECT_EQ(stored_output_folder(nlohmann::json::parse(settings)), folder) << settings;
  }
}

// Starts from a default-built payload and applies the lambda, so each case sets only the fields it
// changes.
ConfirmPayload payload_of(const std::function<void(ConfirmPayload&)>& fill) {
  ConfirmPayload payload;
  fill(payload);
  return payload;
}

TEST(DialogConfirm, DialogBuiltFromThePayload) {
  using K = MessageKind;
  struct Case {
    const char* name;
    ConfirmPayload payload;
    MessageBoxSpec spec;
  };
  // Only the lowercase "warning" and "error" change the kind; anything else stays Info. A set
  // title is kept even when empty. A non-empty detail joins the message after a blank line, even
  // when the message is empty. With no buttons both defaults stay, one button replaces only the
  // first, and a third button is dropped while an empty second one is kept.
  const Case cases[] = {
      {"defaults", {}, {K::Info, "请确认", "", "确定", "取消"}},
      {"warning",
       payload_of([](ConfirmPayload& p) { p.type = "warning"; }),
       {K::Warning, "请确认", "", "确定", "取消"}},
      {"error",
       payload_of([](ConfirmPayload& p) { p.type = "error"; }),
       {K::Error, "请确认", "", "确定", "取消"}},
      {"case matters",
       payload_of([](ConfirmPayload& p) { p.type = "Warning"; }),
       {K::Info, "请确认", "", "确定", "取消"}},
      {"other type",
       payload_of([](ConfirmPayload& p) { p.type = "question"; }),
       {K::Info, "请确认", "", "确定", "取消"}},
      {"empty title stays",
       payload_of([](ConfirmPayload& p) { p.title = ""; }),
       {K::Info, "", "", "确定", "取消"}},
      {"message and detail",
       payload_of([](ConfirmPayload& p) {
         p.title = "T";
         p.message = "m";
         p.detail = "d";
       }),
       {K::Info, "T", "m\n\nd", "确定", "取消"}},
      {"empty detail",
       payload_of([](ConfirmPayload& p) {
         p.message = "m";
         p.detail = "";
       }),
       {K::Info, "请确认", "m", "确定", "取消"}},
      {"detail alone",
       payload_of([](ConfirmPayload& p) { p.detail = "d"; }),
       {K::Info, "请确认", "\n\nd", "确定", "取消"}},
      {"no buttons",
       payload_of([](ConfirmPayload& p) { p.buttons = Paths{}; }),
       {K::Info, "请确认", "", "确定", "取消"}},
      {"one button",
       payload_of([](ConfirmPayload& p) { p.buttons = Paths{"删除"}; }),
       {K::Info, "请确认", "", "删除", "取消"}},
      {"three buttons",
       payload_of([](ConfirmPayload& p) {
         p.buttons = Paths{"是", "", "ignored"};
       }),
       {K::Info, "请确认", "", "是", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(confirm_dialog_spec(c.payload), c.spec) << c.name;
}

TEST(DialogConfirm, FirstButtonIsZeroAnythingElseOne) {
  test::FakeDialogs dialogs;
  // The first button maps to 0 and any other answer maps to 1.
  EXPECT_EQ(dialog_confirm(dialogs, {}), 0);
  dialogs.first_button = false;
  EXPECT_EQ(dialog_confirm(dialogs, {}), 1);
}

}  // namespace
}  // namespace kel
