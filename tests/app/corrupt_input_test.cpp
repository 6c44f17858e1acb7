// Outside JSON that is cut short, nested without end, repeats its keys or is not text at all:
// the settings file falls back to the defaults, a command payload carries no arguments, and
// nothing crashes or is stored half-way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_state.hpp"
#include "app/async_runtime.hpp"
#include "app/dispatcher.hpp"
#include "app/incoming_paths.hpp"
#include "app/json_text.hpp"
#include "app/settings_store.hpp"
#include "app/update_reply.hpp"
#include "app_fakes.hpp"
#include "engine/job_options.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

std::string nested(std::size_t depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

json defaults_only() {
  return json{{"options", job_options_to_json(default_job_options())}};
}

TEST(CorruptSettings, DamagedFilesGiveTheDefaults) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"nested a million deep", "{\"a\":" + nested(1'000'000) + "}"},
      {"unclosed nesting", std::string(5000, '{')},
      {"cut inside a string", R"({"theme":"da)"},
      {"cut inside an escape", R"({"theme":"\u58)"},
      {"lone surrogate", R"({"theme":"\ud800"})"},
      {"zero byte inside", std::string("{\"theme\":\"a\0b\"}", 15)},
      {"zero byte behind", std::string("{\"theme\":\"dark\"}\0", 17)},
      {"zero byte then more", std::string("{\"theme\":\"dark\"}\0{\"theme\":\"x\"}", 30)},
      {"number out of range", R"({"window":{"x":1e400}})"},
      {"latin-1 text", "{\"theme\":\"d\xe9j\xe0\"}"},
      {"utf-16 text", std::string("\xff\xfe{\0}\0", 6)},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    test::write_file(path.string(), c.content);
    const SettingsFile file = read_settings_file(path);
    EXPECT_EQ(file.document, defaults_only()) << c.name;
    EXPECT_TRUE(file.unusable) << c.name << ": kept aside at start";
  }
}

TEST(CorruptSettings, AFileFarLargerThanSettingsIsNotRead) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  test::write_file(path.string(), R"({"theme":")" + std::string(20u << 20, 'x') + "\"}");
  EXPECT_EQ(load_settings_document(path), defaults_only());
}

// A parsed document holds each key once: the last of repeated keys is the one kept, and the
// next save writes it once.
TEST(CorruptSettings, RepeatedKeysKeepTheLastValue) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  test::write_file(path.string(),
                   R"({"theme":"dark","options":{"quality":5,"quality":90},"theme":"light"})");
  const SettingsDocument document = load_settings_document(path);
  JobOptions options;
  options.quality = 90;
  EXPECT_EQ(document, json({{"theme", "light"}, {"options", job_options_to_json(options)}}));

  ASSERT_TRUE(save_settings_file(path, document).ok());
  const auto bytes = test::read_file(path.string());
  const std::string saved(bytes.begin(), bytes.end());
  EXPECT_EQ(saved.find("dark"), std::string::npos);
  EXPECT_EQ(saved.find("\"quality\":"), saved.rfind("\"quality\":"));
  EXPECT_EQ(load_settings_document(path), document);
}

// The reader stops at nothing but the end of the text: a zero byte is no end of the reply.
TEST(CorruptUpdateReply, AZeroByteMakesTheReplyUnreadable) {
  for (const std::string& text :
       {std::string("{\"code\":0}\0", 11), std::string("{\"code\":0}\0{\"code\":1}", 21),
        std::string("\0{\"code\":0}", 11), std::string("{\"code\":0,\"msg\":\"a\0b\"}", 22)}) {
    EXPECT_FALSE(parse_update_reply(text).ok());
  }
}

class CorruptPayload : public ::testing::Test, protected test::FakeServices {
 protected:
  CorruptPayload()
      : state(load_app_state(dir.path() / "settings.json")),
        incoming(events),
        runtime(AsyncRuntime::Limits{1, 1}) {
    incoming.attach(*state);
    context.state = state.get();
    context.incoming = &incoming;
    wire(context);
    dispatcher = std::make_unique<Dispatcher>(context, runtime, main_loop);
  }

  // Only main-thread commands are called here, so the answer is there when dispatch returns.
  CommandReply call(std::string_view name, std::string_view payload) {
    CommandReply reply = fail("<unanswered>");
    int answers = 0;
    dispatcher->dispatch(name, payload, [&](CommandReply r) {
      reply = std::move(r);
      ++answers;
    });
    EXPECT_EQ(answers, 1) << name;
    return reply;
  }

  static std::string missing(std::string_view command, std::string_view key) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: command " + std::string(command) + " missing required key " + std::string(key);
  }

  test::TempDir dir;
  std::unique_ptr<AppState> state;
  test::RecordingEvents events;
  IncomingPaths incoming;
  test::QueueMainLoop main_loop;
  AsyncRuntime runtime;
  CommandContext context;
  std::unique_ptr<Dispatcher> dispatcher;
};

// A payload that does not read as one JSON object carries no arguments: the first required one
// is reported missing and the command's work does not run.
TEST_F(CorruptPayload, UnreadablePayloadsCarryNoArguments) {
  const std::string unreadable[] = {
      R"({"files":)" + nested(129) + R"(,"options":{}})",
      R"({"files":)" + nested(1'000'000) + "}",
      std::string(100'000, '{'),
      R"({"files":[{"id":"1","path":"/a.png","rootDir":"/"}],"options":{})",
      R"({"files":[],"options":{}} {})",
      "{\"files\":[],\"options\":{},\"jobId\":\"\xff\"}",
      std::string("{\"files\":[],\"options\":{}}\0", 26),
      "",
  };
  for (const std::string& payload : unreadable) {
    const CommandReply reply = call("job_start", payload);
    ASSERT_FALSE(reply.ok()) << payload.substr(0, 80);
    EXPECT_EQ(reply.error(), missing("job_start", "files")) << payload.substr(0, 80);
  }
  EXPECT_TRUE(jobs.started.empty());
  EXPECT_EQ(jobs.cancels, 0);
}

TEST_F(CorruptPayload, RepeatedKeysKeepTheLastValue) {
  const CommandReply reply = call(
      "job_start",
      R"({"files":5,"options":{"quality":5},"files":[{"id":"1","id":"2","path":"/a.png","rootDir":"/"}],"options":{"quality":90}})");
  ASSERT_TRUE(reply.ok()) << reply.error();
  ASSERT_EQ(jobs.started.size(), 1u);
  ASSERT_EQ(jobs.started[0].files.size(), 1u);
  EXPECT_EQ(jobs.started[0].files[0].id, "2");
  EXPECT_EQ(jobs.started[0].options, json({{"quality", 90}}));
}

// The deepest patch a payload can carry is stored, and the settings file it is saved to loads
// again whole at the next start.
TEST_F(CorruptPayload, TheDeepestAcceptedPatchSurvivesARestart) {
  const std::string deepest = R"({"patch":{"deep":)" + nested(126, "7") + "}}";
  const CommandReply stored_reply = call("settings_set", deepest);
  ASSERT_TRUE(stored_reply.ok()) << stored_reply.error();
  EXPECT_EQ(*stored_reply, "true");
  const SettingsDocument stored = settings_snapshot(*state);
  ASSERT_TRUE(stored.contains("deep"));
  EXPECT_EQ(load_settings_document(dir.path() / "settings.json"), stored);

  const std::string too_deep = R"({"patch":{"deep":)" + nested(127, "7") + "}}";
  const CommandReply refused = call("settings_set", too_deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), missing("settings_set", "patch"));
  EXPECT_EQ(settings_snapshot(*state), stored);
}

}  // namespace
}  // namespace kel
