/*
 * Drives the Dispatcher end to end over fake services. The fixture loads app state from a settings
 * file in a temporary folder and ties the incoming-paths holder to recorded events. It also builds
 * an AsyncRuntime whose thread starter can be made to fail through threads_allowed, and a
 * queue-driven main loop that the test runs by hand. Commands go through start, which returns at
 * once, or call, which runs the loop until the answer arrives. Each answer is captured in a shared
 * Answer that records the reply, how often it came and on which thread.
 */
#include "app/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/app_state.hpp"
#include "app/incoming_paths.hpp"
#include "app_fakes.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using nlohmann::json;
using test::Ran;

struct Answer {
  CommandReply reply = fail("<none>");
  int count = 0;
  std::thread::id thread;
};

// The fake services come from FakeServices; wire() points the context at them, and tests reach
// them directly as members.
class DispatcherTest : public ::testing::Test, protected test::FakeServices {
 protected:
  DispatcherTest()
      : state(load_app_state(dir.path() / "settings.json")),
        incoming(events),
        runtime(AsyncRuntime::Limits{2, 4, [this](std::function<void()> body) -> Status {
                                       // Post-decrement: each attempt uses up one allowance, and
                                       // the attempt made when the count is already zero or below
                                       // fails with the system's text. With threads_allowed = 1,
                                       // the first attempt sees 1 and starts a thread; the next
                                       // sees 0 and fails.
                                       if (threads_allowed-- <= 0)
                                         return fail(
                                             "Resource temporarily unavailable (os error 11)");
                                       return start_detached_thread(std::move(body));
                                     }}) {
    // The holder is attached to the state before its address goes into the context.
    incoming.attach(*state);
    context.state = state.get();
    context.incoming = &incoming;
    // wire() fills in the fake services first; processors and allowed_hosts are then set so that
    // app_info and the URL check see known values.
    wire(context);
    context.processors = 6;
    context.allowed_hosts = "kelvanto.cn";
  }

  // Draining waits for queued worker bodies, so none outlives the fakes and the state they use.
  ~DispatcherTest() override { runtime.drain(); }

  Dispatcher& dispatcher() {
    // The dispatcher is made on first use, so a test can change the context beforehand (a theme, a
    // null service, a null state) and have the dispatcher see that change.
    if (!dispatcher_) dispatcher_ = std::make_unique<Dispatcher>(context, runtime, main_loop);
    return *dispatcher_;
  }

  // Dispatches and returns at once, with whatever has been answered so far.
  std::shared_ptr<Answer> start(std::string_view name, std::string_view payload,
                                bool* known = nullptr) {
    auto answer = std::make_shared<Answer>();
    // dispatch reports whether the name is known; the callback keeps the latest reply, counts
    // calls and notes its thread.
    const bool found = dispatcher().dispatch(name, payload, [answer](CommandReply reply) {
      answer->reply = std::move(reply);
      ++answer->count;
      answer->thread = std::this_thread::get_id();
    });
    if (known) *known = found;
    return answer;
  }

  // Dispatches and runs the main loop until the call is answered.
  CommandReply call(std::string_view name, std::string_view payload = "{}") {
    auto answer = start(name, payload);
    // After the first answer, the runtime is drained and the queue is emptied, so a second answer
    // would still be counted before the once-only and main-thread checks.
    EXPECT_TRUE(main_loop.run_until([&] { return answer->count > 0; })) << name << " unanswered";
    runtime.drain();
    main_loop.run_until([&] { return main_loop.queued() == 0; });
    EXPECT_EQ(answer->count, 1) << name;
    EXPECT_EQ(answer->thread, std::this_thread::get_id())
        << name << " answered off the main thread";
    return answer->reply;
  }

  static std::string text(const CommandReply& reply) {
    // Each helper prints the other outcome with a tag, so a mismatch shows both the kind and the
    // text of what came back.
    return reply.ok() ? reply.value() : "<error> " + reply.error();
  }
  static std::string error(const CommandReply& reply) {
    return reply.ok() ? "<ok> " + reply.value() : reply.error();
  }

  // Member order matters. dir must exist before state loads from it, events before incoming, and
  // threads_allowed before runtime, whose starter reads it.
  test::TempDir dir;
  std::unique_ptr<AppState> state;
  test::RecordingEvents events;
  IncomingPaths incoming;
  test::QueueMainLoop main_loop;
  std::atomic<int> threads_allowed{1000};  // threads the runtime may still start
  AsyncRuntime runtime;
  CommandContext context;

 private:
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(DispatcherTest, UnknownNamesAreRejectedWithTheNameAsSent) {
  // Names that differ only by case, a trailing space, a suffix or a missing letter are all
  // unknown. So is the empty name.
  for (const std::string name :
       {"App_info", "app_info ", "file_exist", "", "x", "take_pending_paths_", "FILE_EXISTS"}) {
    bool known = true;
    auto answer = start(name, R"({"path":"/"})", &known);
    EXPECT_FALSE(known) << name;
    // A rejected name is answered during dispatch, before start returns, and echoes the name
    // exactly as sent. The opener check confirms that no command ran.
    EXPECT_EQ(answer->count, 1) << name;
    EXPECT_EQ(error(answer->reply), "Command " + name + " not found");
  }
  EXPECT_TRUE(opener.calls.empty());
}

TEST_F(DispatcherTest, ArgumentFailuresGiveTheCommandLayersTexts) {
  struct Case {
    const char* command;
    const char* payload;
    const char* error;
  };
  // A payload that is not an object, or not JSON at all, is reported as a missing key. Arguments
  // are checked in order: files, then options, then jobId. maxSize must be a whole number in the
  // u32 range, so -1, 1.5 and 2^32 are refused. A four-element array is refused because the
  // payload struct has five fields.
  const Case cases[] = {
      {"file_exists", "{}",
       "invalid args `path` for command `file_exists`: command file_exists missing required key "
       "path"},
      {"file_exists", R"({"path":5})",
       "invalid args `path` for command `file_exists`: invalid type: integer `5`, expected a "
       "string"},
      {"file_exists", R"({"path":null})",
       "invalid args `path` for command `file_exists`: invalid type: null, expected a string"},
      {"file_exists", "[\"/\"]",
       "invalid args `path` for command `file_exists`: command file_exists missing required key "
       "path"},
      {"file_exists", "not json",
       "invalid args `path` for command `file_exists`: command file_exists missing required key "
       "path"},
      {"job_start", "{}",
       "invalid args `files` for command `job_start`: command job_start missing required key "
       "files"},
      {"job_start", R"({"files":[]})",
       "invalid args `options` for command `job_start`: command job_start missing required key "
       "options"},
      {"job_start", R"({"files":[],"options":null,"jobId":5})",
       "invalid args `jobId` for command `job_start`: invalid type: integer `5`, expected a "
       "string"},
      {"job_start", R"({"files":[{"id":"a","path":"p"}],"options":{}})",
       "invalid args `files` for command `job_start`: missing field `rootDir`"},
      {"job_start", R"({"files":{},"options":{}})",
       "invalid args `files` for command `job_start`: invalid type: map, expected a sequence"},
      {"job_start", R"({"files":["/a.png"],"options":{}})",
       "invalid args `files` for command `job_start`: invalid type: string \"/a.png\", expected "
       "struct JobFile"},
      {"settings_set", "{}",
       "invalid args `patch` for command `settings_set`: command settings_set missing required "
       "key patch"},
      {"context_menu_set", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `context_menu_set`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"shell_open_external", R"({"url":["https://kelvanto.cn"]})",
       "invalid args `url` for command `shell_open_external`: invalid type: sequence, expected a "
       "string"},
      {"clipboard_copy_image", R"({"path":true})",
       "invalid args `path` for command `clipboard_copy_image`: invalid type: boolean `true`, "
       "expected a string"},
      {"files_inspect", "{}",
       "invalid args `paths` for command `files_inspect`: command files_inspect missing required "
       "key paths"},
      {"files_inspect", R"({"paths":["/a",5]})",
       "invalid args `paths` for command `files_inspect`: invalid type: integer `5`, expected a "
       "string"},
      {"files_inspect", R"({"paths":[],"recursive":"yes"})",
       "invalid args `recursive` for command `files_inspect`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"files_preview", R"({"path":"/a.png","maxSize":-1})",
       "invalid args `maxSize` for command `files_preview`: invalid value: integer `-1`, "
       "expected u32"},
      {"files_preview", R"({"path":"/a.png","maxSize":1.5})",
       "invalid args `maxSize` for command `files_preview`: invalid type: floating point `1.5`, "
       "expected u32"},
      {"files_preview", R"({"path":"/a.png","maxSize":4294967296})",
       "invalid args `maxSize` for command `files_preview`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"dialog_confirm", R"({"payload":[null,null,null,null]})",
       "invalid args `payload` for command `dialog_confirm`: invalid length 4, expected struct "
       "ConfirmPayload with 5 elements"},
      {"dialog_confirm", R"({"payload":{"title":3}})",
       "invalid args `payload` for command `dialog_confirm`: invalid type: integer `3`, expected "
       "a string"},
  };
  // Each error is collected through call, so it also has to arrive once and on the main thread.
  for (const Case& c : cases) {
    EXPECT_EQ(error(call(c.command, c.payload)), c.error) << c.command << " " << c.payload;
  }
  // No work ran for any of them.
  EXPECT_TRUE(jobs.started.empty());
  EXPECT_TRUE(files.inspected.empty());
  EXPECT_TRUE(files.previews.empty());
  EXPECT_TRUE(dialogs.calls.empty());
  EXPECT_TRUE(context_menu.sets.empty());
  EXPECT_TRUE(opener.calls.empty());
}

TEST_F(DispatcherTest, OptionalArgumentsTakeTheirDefaultsWhenAbsentOrNull) {
  // recursive defaults to true when absent or null, an explicit false is kept, and unknown keys
  // such as "extra" are ignored.
  EXPECT_EQ(text(call("files_inspect", R"({"paths":["/a"]})")), R"([{"path":"x"}])");
  EXPECT_TRUE(call("files_inspect", R"({"paths":[],"recursive":null})").ok());
  EXPECT_TRUE(call("files_inspect", R"({"paths":["/b"],"recursive":false,"extra":1})").ok());
  ASSERT_EQ(files.inspected.size(), 3u);
  EXPECT_EQ(files.inspected[0], (std::pair<std::vector<std::string>, bool>{{"/a"}, true}));
  EXPECT_TRUE(files.inspected[1].second);
  EXPECT_FALSE(files.inspected[2].second);

  // maxSize defaults to 1400 when absent or null; an explicit 0 is passed through, not replaced.
  EXPECT_EQ(text(call("files_preview", R"({"path":"/a.png"})")),
            R"("data:image/webp;base64,AAAA")");
  EXPECT_TRUE(call("files_preview", R"({"path":"/a.png","maxSize":null})").ok());
  EXPECT_TRUE(call("files_preview", R"({"path":"/a.png","maxSize":128})").ok());
  EXPECT_TRUE(call("files_preview", R"({"path":"/a.png","maxSize":0})").ok());
  ASSERT_EQ(files.previews.size(), 4u);
  EXPECT_EQ(files.previews[0].second, 1400u);
  EXPECT_EQ(files.previews[1].second, 1400u);
  EXPECT_EQ(files.previews[2].second, 128u);
  EXPECT_EQ(files.previews[3].second, 0u);

  // A file may be given as an [id, path, rootDir] array, with its three numeric fields defaulting
  // to 0. Null options stay null. A null jobId becomes no id, so the job service makes up "job-1".
  EXPECT_EQ(text(call("job_start", R"({"files":[["f","/a.png",""]],"options":null,"jobId":null})")),
            R"({"jobId":"job-1","ok":true})");
  ASSERT_EQ(jobs.started.size(), 1u);
  EXPECT_EQ(jobs.started[0].files, (std::vector<JobFile>{{"f", "/a.png", "", 0, 0, 0}}));
  EXPECT_TRUE(jobs.started[0].options.is_null());
  EXPECT_FALSE(jobs.started[0].job_id.has_value());

  EXPECT_EQ(text(call("job_start", R"({"files":[],"options":{"q":1},"jobId":"abc"})")),
            R"({"jobId":"abc","ok":true})");
  EXPECT_EQ(jobs.started[1].options, json({{"q", 1}}));

  // With no payload, or a null one, the default spec is shown: Info kind, the default title, an
  // empty message and the two default buttons.
  EXPECT_EQ(text(call("dialog_confirm")), "0");
  ASSERT_TRUE(dialogs.last_box.has_value());
  EXPECT_EQ(*dialogs.last_box, (MessageBoxSpec{MessageKind::Info, "请确认", "", "确定", "取消"}));
  dialogs.first_button = false;
  EXPECT_EQ(text(call("dialog_confirm", R"({"payload":null})")), "1");
}

TEST_F(DispatcherTest, SettingsSetStoresOnlyObjectPatches) {
  const auto path = dir.path() / "settings.json";
  // Every non-object patch is still answered "true", but nothing is written, so the settings file
  // never comes into being.
  for (const char* payload :
       {R"({"patch":5})", R"({"patch":[1]})", R"({"patch":null})", R"({"patch":"x"})"}) {
    EXPECT_EQ(text(call("settings_set", payload)), "true") << payload;
  }
  EXPECT_FALSE(std::filesystem::exists(path)) << "nothing is saved for a non-object patch";

  EXPECT_EQ(text(call("settings_set", R"({"patch":{"theme":"dark"}})")), "true");
  EXPECT_TRUE(std::filesystem::exists(path));
  // The document read back holds the saved key and also an options object that the patch never
  // named.
  const json document = json::parse(text(call("settings_get")));
  EXPECT_EQ(document["theme"], "dark");
  EXPECT_TRUE(document["options"].is_object());
}

// A save that did not reach the file is not answered as done: the page is told where and why.
TEST_F(DispatcherTest, SettingsSetAnswersASaveThatFailed) {
  const auto path = dir.path() / "settings.json";
  // A directory where the settings file should be makes the save fail. The answer then becomes an
  // object with ok false, the path and the system's message, in place of "true".
  std::filesystem::create_directory(path);  // after start, where the file should go
  EXPECT_EQ(
      json::parse(text(call("settings_set", R"({"patch":{"theme":"dark"}})"))),
      json({{"ok", false}, {"path", path.string()}, {"message", "Is a directory (os error 21)"}}));
  // A non-object patch still answers "true" while the path is blocked, because nothing is saved.
  EXPECT_EQ(text(call("settings_set", R"({"patch":5})")), "true") << "nothing to save";
  EXPECT_EQ(json::parse(text(call("settings_get")))["theme"], "dark") << "the change lives on";

  // Once the path is free, the next save writes both the earlier change kept in memory and the new
  // key.
  std::filesystem::remove(path);
  EXPECT_EQ(text(call("settings_set", R"({"patch":{"palette":"blue"}})")), "true");
  const json saved = json::parse(std::ifstream(path));
  EXPECT_EQ(saved["theme"], "dark");
  EXPECT_EQ(saved["palette"], "blue");
}

class RecordingTheme final : public NativeTheme {
 public:
  // Records each theme it is told to follow, in order.
  void follow(PageTheme theme) override { followed.push_back(theme); }
  std::vector<PageTheme> followed;
};

TEST_F(DispatcherTest, SavingTheThemeMakesTheNativePartsFollowIt) {
  RecordingTheme theme;
  context.theme = &theme;
  // A patch that names theme makes the native parts follow it exactly once, and a null theme maps
  // to Light. A patch without theme, or one that is not an object, makes no call.
  const std::vector<std::pair<const char*, std::vector<PageTheme>>> cases = {
      {R"({"patch":{"theme":"dark","palette":"blue"}})", {PageTheme::Dark}},
      {R"({"patch":{"theme":"system"}})", {PageTheme::System}},
      {R"({"patch":{"theme":"light"}})", {PageTheme::Light}},
      {R"({"patch":{"theme":null}})", {PageTheme::Light}},
      // A save that does not touch the theme leaves the native parts as they are.
      {R"({"patch":{"palette":"green","options":{}}})", {}},
      {R"({"patch":"dark"})", {}},
  };
  for (const auto& [payload, followed] : cases) {
    theme.followed.clear();
    EXPECT_EQ(text(call("settings_set", payload)), "true") << payload;
    EXPECT_EQ(theme.followed, followed) << payload;
  }
}

TEST_F(DispatcherTest, MainThreadCommandsAnswerBeforeDispatchReturns) {
  // These commands run on the main thread: each is answered during dispatch, on the calling
  // thread. open_update marks the updates fake as run on Main, and job_cancel reaches the job
  // service once.
  for (const char* name : {"app_info", "settings_get", "job_cancel", "take_pending_paths",
                           "context_menu_status", "open_update"}) {
    auto answer = start(name, "{}");
    EXPECT_EQ(answer->count, 1) << name;
    EXPECT_EQ(answer->thread, std::this_thread::get_id()) << name;
  }
  EXPECT_EQ(updates.ran, Ran::Main);
  EXPECT_EQ(jobs.cancels, 1);
}

TEST_F(DispatcherTest, AsyncCommandsRunOnWorkersAndAnswerThroughTheMainLoop) {
  dialogs.entries = {"/pictures/a.png"};
  // After the runtime is drained the answer is still missing, because the worker posts it to the
  // main loop; only running the loop delivers it, on the main thread. The dialog or update itself
  // ran on a worker.
  for (const std::string name : {"dialog_pick_images", "dialog_pick_folder", "dialog_pick_output",
                                 "dialog_confirm", "check_update"}) {
    dialogs.ran = updates.ran = Ran::Unknown;
    auto answer = start(name, "{}");
    runtime.drain();
    EXPECT_EQ(answer->count, 0) << name << " must answer through the main loop";
    ASSERT_TRUE(main_loop.run_until([&] { return answer->count == 1; })) << name;
    EXPECT_EQ(answer->thread, std::this_thread::get_id());
    EXPECT_EQ(name == "check_update" ? updates.ran : dialogs.ran, Ran::Worker) << name;
  }

  // files_inspect and files_preview run their work as blocking work, one blocking run each.
  EXPECT_TRUE(call("files_inspect", R"({"paths":["/a"]})").ok());
  EXPECT_TRUE(call("files_preview", R"({"path":"/a"})").ok());
  EXPECT_EQ(files.ran, (std::vector<Ran>{Ran::Blocking, Ran::Blocking}));
}

TEST_F(DispatcherTest, TheOutputPickerOpensAtTheStoredOutputFolder) {
  // The fake picks nothing, so the answer is the empty string. The default options name no output
  // folder; once a custom dir is saved, the picker opens there.
  EXPECT_EQ(text(call("dialog_pick_output")), R"("")");
  EXPECT_EQ(dialogs.last_start_folder, "") << "the default options name no folder";
  EXPECT_EQ(text(call("settings_set",
                      R"({"patch":{"options":{"output":{"mode":"custom","dir":"/photos/out"}}}})")),
            "true");
  EXPECT_EQ(text(call("dialog_pick_output")), R"("")");
  EXPECT_EQ(dialogs.last_start_folder, "/photos/out");
}

TEST_F(DispatcherTest, PickedPathsThatAreNotValidUtf8AreSentWithReplacementCharacters) {
  // Each invalid byte, \xff and \xfe, becomes U+FFFD, encoded as EF BF BD, in the JSON answer.
  dialogs.entries = {"/a/\xff.png", "/b/\xfe.png"};
  EXPECT_EQ(text(call("dialog_pick_images")), "[\"/a/\xEF\xBF\xBD.png\",\"/b/\xEF\xBF\xBD.png\"]");
}

TEST_F(DispatcherTest, FailedBackgroundWorkGivesTheEmptyAnswers) {
  // Failed file work is answered with an empty array or an empty string, not with an error.
  files.fail = true;
  EXPECT_EQ(text(call("files_inspect", R"({"paths":["/a"]})")), "[]");
  EXPECT_EQ(text(call("files_preview", R"({"path":"/a"})")), R"("")");
}

// A command for which no thread can be started is answered all the same: an asynchronous one
// with the system's text, background work with its empty answer.
TEST_F(DispatcherTest, ACommandWithoutAThreadIsAnsweredAllTheSame) {
  // With no thread allowed, the asynchronous dialog command fails with the starter's text and the
  // dialog never runs.
  threads_allowed = 0;
  EXPECT_EQ(error(call("dialog_pick_folder")), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(dialogs.ran, Ran::Unknown);
  // With one thread allowed, the worker for files_inspect starts but its blocking work does not.
  // The answer is the empty "[]", and the files fake never runs.
  threads_allowed = 1;  // the worker, and no thread for the work it hands on
  EXPECT_EQ(text(call("files_inspect", R"({"paths":["/a"]})")), "[]");
  EXPECT_TRUE(files.ran.empty());
}

TEST_F(DispatcherTest, ManyPreviewsAreEachAnsweredOnce) {
  std::vector<std::shared_ptr<Answer>> answers;
  // All ten previews are dispatched before the loop runs, so they queue together; each must still
  // be answered exactly once.
  for (int i = 0; i < 10; ++i) answers.push_back(start("files_preview", R"({"path":"/a"})"));
  ASSERT_TRUE(main_loop.run_until([&] {
    for (const auto& answer : answers) {
      if (answer->count == 0) return false;
    }
    return true;
  }));
  runtime.drain();
  main_loop.run_until([&] { return main_loop.queued() == 0; });
  for (const auto& answer : answers) EXPECT_EQ(answer->count, 1);
}

TEST_F(DispatcherTest, AnUnexpectedFailureOfAMainCommandBecomesItsErrorText) {
  // An exception from a main-thread command becomes its error reply carrying the exception's
  // message; the next call then works as usual.
  opener.throw_on_call = true;
  EXPECT_EQ(
      error(call("shell_show_item", (R"({"path":")" + dir.path().string() + R"("})").c_str())),
      "opener exploded");
  opener.throw_on_call = false;
  EXPECT_EQ(text(call("shell_show_item", (R"({"path":")" + dir.path().string() + R"("})").c_str())),
            "true");
}

TEST_F(DispatcherTest, EveryCommandIsAnsweredExactlyOnce) {
  // One entry per command: the size check against kCommandNames keeps this table complete. Each
  // reply must succeed and be valid JSON.
  const std::pair<const char*, const char*> calls[] = {
      {"app_info", "{}"},
      {"settings_get", "{}"},
      {"settings_set", R"({"patch":{}})"},
      {"dialog_pick_images", "{}"},
      {"dialog_pick_folder", "{}"},
      {"dialog_pick_output", "{}"},
      {"files_inspect", R"({"paths":[]})"},
      {"files_preview", R"({"path":"/a"})"},
      {"job_start", R"({"files":[],"options":{}})"},
      {"job_cancel", "{}"},
      {"shell_show_item", R"({"path":""})"},
      {"shell_open_path", R"({"path":""})"},
      {"shell_open_external", R"({"url":"mailto:x"})"},
      {"clipboard_copy_image", R"({"path":""})"},
      {"check_update", "{}"},
      {"open_update", "{}"},
      {"file_exists", R"({"path":""})"},
      {"dialog_confirm", "{}"},
      {"context_menu_status", "{}"},
      {"context_menu_set", R"({"enabled":true})"},
      {"take_pending_paths", "{}"},
  };
  ASSERT_EQ(std::size(calls), kCommandNames.size());
  for (const auto& [name, payload] : calls) {
    EXPECT_NE(std::find(kCommandNames.begin(), kCommandNames.end(), name), kCommandNames.end());
    const CommandReply reply = call(name, payload);
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.error();
    EXPECT_TRUE(json::accept(reply.value())) << name;
  }
}

TEST_F(DispatcherTest, CommandsWithoutTheirServiceFailClearly) {
  // A service pointer left null gives a "not available" error naming the command.
  context.updates = nullptr;
  context.files = nullptr;
  EXPECT_EQ(error(call("check_update")), "command check_update is not available");
  EXPECT_EQ(error(call("files_preview", R"({"path":"/a"})")),
            "command files_preview is not available");
}

TEST_F(DispatcherTest, CommandsThatNeedTheStateFailWithoutIt) {
  // Without state, a command that needs it fails with a text naming the field and the command.
  context.state = nullptr;
  EXPECT_EQ(error(call("settings_get")),
            "state not managed for field `state` on command `settings_get`");
}

TEST_F(DispatcherTest, AppInfoAndSmallCommandsAnswerTheirJson) {
  // With the fake's pictures folder reset, app_info still names a pictures folder. cpus is the
  // processors value set in the fixture.
  folders.pictures_dir.reset();
  EXPECT_EQ(text(call("app_info")),
            R"({"version":"1.0.6","platform":"linux","arch":"x64","pictures":"/home/u/Pictures",)"
            R"("documents":"/home/u/文档","cpus":6})");
  EXPECT_EQ(text(call("file_exists", (R"({"path":")" + dir.path().string() + R"("})").c_str())),
            "true");
  // The URL reaches the opener with scheme and host in lowercase and a trailing slash added.
  EXPECT_EQ(text(call("shell_open_external", R"({"url":"HTTPS://KELVANTO.CN"})")), "true");
  EXPECT_EQ(opener.calls.back(),
            (std::pair<std::string, std::string>{"url", "https://kelvanto.cn/"}));
  // context_menu_set answers an object with ok and installed, and passes the flag to the service
  // once.
  EXPECT_EQ(text(call("context_menu_set", R"({"enabled":false})")),
            R"({"ok":true,"installed":false})");
  EXPECT_EQ(context_menu.sets, std::vector<bool>{false});
}

TEST(CommandTable, PlacementOfEveryCommand) {
  using P = CommandPlacement;
  // Expected placements: files_inspect and files_preview are AsyncBlocking, every dialog_ command
  // and check_update are Async, and all others are Main. A name outside the table has no
  // placement.
  for (std::string_view name : kCommandNames) {
    const auto placement = command_placement(name);
    ASSERT_TRUE(placement.has_value()) << name;
    P expected = P::Main;
    if (name == "files_inspect" || name == "files_preview") {
      expected = P::AsyncBlocking;
    } else if (name.starts_with("dialog_") || name == "check_update") {
      expected = P::Async;
    }
    EXPECT_EQ(*placement, expected) << name;
  }
  EXPECT_FALSE(command_placement("Command").has_value());
}

}  // namespace
}  // namespace kel
