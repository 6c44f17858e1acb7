#include "app/settings_store.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <optional>
#include <string>
#include <thread>

#include "app/app_state.hpp"
#include "base/atomic_write.hpp"
#include "engine/job_options.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

json default_options() {
  return job_options_to_json(default_job_options());
}

std::string read_text(const fs::path& path) {
  const auto bytes = test::read_file(path.string());
  return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A patch that must reach the file.
void merge_saved(AppState& state, const json& patch) {
  const Status saved = merge_settings(state, patch);
  EXPECT_TRUE(saved.ok()) << saved.error();
}

TEST(SettingsLoad, UnusableFilesGiveTheEmptyDocumentWithDefaultOptions) {
  struct Case {
    const char* name;
    std::string content;
  };
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const Case cases[] = {
      {"array", "[1,2]"},
      {"number", "5"},
      {"text", "\"dark\""},
      {"bool", "true"},
      {"null", "null"},
      {"truncated", R"({"theme":"dark","options":{)"},
      {"trailing garbage", R"({"theme":"dark"} x)"},
      {"invalid utf-8", "{\"theme\":\"\xff\xfe\"}"},
      {"empty", ""},
      {"comment", "{/* no */}"},
      {"nested too deep", "{\"a\":" + deep + "}"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    test::write_file(path.string(), c.content);
    const SettingsFile file = read_settings_file(path);
    EXPECT_EQ(file.document, json({{"options", default_options()}})) << c.name;
    EXPECT_TRUE(file.unusable) << c.name;
    EXPECT_EQ(read_text(path), c.content) << c.name << ": reading never writes";
  }
}

// Nothing there: nothing to keep and nothing to tell.
TEST(SettingsLoad, AMissingFileIsNotUnusable) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  const SettingsFile file = read_settings_file(path);
  EXPECT_EQ(file.document, json({{"options", default_options()}}));
  EXPECT_FALSE(file.unusable);

  auto state = load_app_state(path);
  // A member of that name stored by a patch is not shown as a kept file.
  merge_saved(*state, json{{"unreadableFile", {{"path", "/x"}, {"movedAside", true}}}});
  EXPECT_FALSE(settings_for_page(*state).contains("unreadableFile"));
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// A socket bound at `path`, left there when the descriptor closes.
void bind_socket(const fs::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.native().size(), sizeof address.sun_path);
  std::copy(path.native().begin(), path.native().end(), address.sun_path);
  EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// What is no file in the place of settings.json would make every save fail, and each change
// would be lost at the next start: it is set aside and told like a damaged file.
TEST(SettingsLoad, WhatIsNoFileIsSetAsideLikeAnUnreadableOne) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    fs::file_type kept_type;
    const char* note = "";  // what the folder held, kept with it
  };
  const auto folder_with_note = [](const fs::path& path) {
    fs::create_directory(path);
    test::write_file((path / "note.txt").string(), std::string_view("mine"));
  };
  const Case cases[] = {
      {"a folder with a file in it", folder_with_note, fs::file_type::directory, "note.txt"},
      {"an empty folder", [](const fs::path& path) { fs::create_directory(path); },
       fs::file_type::directory},
      {"a link to a folder",
       [&](const fs::path& path) {
         folder_with_note(path.parent_path() / "elsewhere");
         fs::create_directory_symlink(path.parent_path() / "elsewhere", path);
       },
       fs::file_type::symlink, "note.txt"},
      {"a named pipe", [](const fs::path& path) { ::mkfifo(path.c_str(), 0600); },
       fs::file_type::fifo},
      {"a socket", bind_socket, fs::file_type::socket},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    c.make(path);
    auto state = load_app_state(path);
    const fs::path kept = dir.path() / "settings.json.bad";
    EXPECT_EQ(fs::symlink_status(kept).type(), c.kept_type) << c.name;
    if (*c.note) {
      EXPECT_EQ(read_text(kept / c.note), "mine") << c.name;
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.name;
    EXPECT_EQ(settings_snapshot(*state), json({{"options", default_options()}})) << c.name;
    EXPECT_EQ(settings_for_page(*state)["unreadableFile"],
              json({{"path", kept.string()}, {"movedAside", true}}))
        << c.name;

    merge_saved(*state, json{{"theme", "dark"}});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.name;
    EXPECT_EQ(json::parse(read_text(path))["theme"], "dark") << c.name;
    const SettingsFile next = read_settings_file(path);
    EXPECT_FALSE(next.unusable) << c.name << ": the next start reads it";
    EXPECT_EQ(next.document["theme"], "dark") << c.name;
  }
}

// Left in place, the first save (the page saves soon after it starts) would replace the only
// copy of the user's settings: the file is kept beside it and the page is told, once.
TEST(SettingsLoad, AnUnusableFileIsMovedAsideAndThePageToldOnce) {
  struct Case {
    const char* name;
    std::string content;
  };
  const std::string full = R"({"theme":"dark","options":{"outputFormat":"webp"}})";
  const Case cases[] = {
      {"truncated", full.substr(0, full.size() - 3)},
      {"one invalid byte", std::string(full).replace(10, 1, "\xff")},
      {"over the size cap",
       R"({"theme":"dark","x":")" + std::string(kMaxSettingsBytes, 'x') + "\"}"},
      {"no object", "[" + full + "]"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    test::write_file(path.string(), c.content);
    auto state = load_app_state(path);
    const fs::path kept = dir.path() / "settings.json.bad";
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json.bad"}) << c.name;
    EXPECT_TRUE(read_text(kept) == c.content) << c.name;
    EXPECT_EQ(settings_snapshot(*state), json({{"options", default_options()}})) << c.name;

    const json first = settings_for_page(*state);
    EXPECT_EQ(first["unreadableFile"], json({{"path", kept.string()}, {"movedAside", true}}))
        << c.name;
    EXPECT_EQ(first["options"], default_options()) << c.name;
    EXPECT_FALSE(settings_for_page(*state).contains("unreadableFile")) << c.name << ": told once";

    merge_saved(*state, json{{"theme", "light"}});
    EXPECT_EQ(json::parse(read_text(path))["theme"], "light") << c.name;
    EXPECT_TRUE(read_text(kept) == c.content) << c.name;
    EXPECT_FALSE(read_settings_file(path).unusable) << c.name << ": the next start reads it";
  }
}

TEST(SettingsLoad, EarlierKeptFilesAreNeverReplaced) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  test::write_file(dir.file("settings.json.bad"), std::string_view("first"));
  test::write_file(dir.file("settings.json.bad.1"), std::string_view("second"));
  test::write_file(path.string(), std::string_view("third"));
  auto state = load_app_state(path);
  EXPECT_EQ(settings_for_page(*state)["unreadableFile"]["path"],
            (dir.path() / "settings.json.bad.2").string());
  EXPECT_EQ(read_text(dir.path() / "settings.json.bad"), "first");
  EXPECT_EQ(read_text(dir.path() / "settings.json.bad.1"), "second");
  EXPECT_EQ(read_text(dir.path() / "settings.json.bad.2"), "third");
}

// A file that cannot be moved (here its folder cannot hold a longer name) stays where it is, and
// saves leave it alone and say so; the changes live on in memory for the session.
TEST(SettingsLoad, AnUnusableFileThatCannotBeMovedIsNeverReplaced) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a damaged file",
       [](const fs::path& path) {
         test::write_file(path.string(), std::string_view("{\"theme\":\"da"));
       }},
      {"a folder", [](const fs::path& path) { fs::create_directory(path); }},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / std::string(253, 's');
    c.make(path);
    auto state = load_app_state(path);
    EXPECT_EQ(settings_for_page(*state)["unreadableFile"],
              json({{"path", path.string()}, {"movedAside", false}}))
        << c.name;

    EXPECT_FALSE(merge_settings(*state, json{{"theme", "light"}}).ok()) << c.name;
    store_context_menu_preference(*state, true);
    store_window_bounds(*state, {1, 2, 1320, 860});
    EXPECT_EQ(settings_snapshot(*state)["theme"], "light") << c.name;
    EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{path.filename().string()})
        << c.name;
    if (fs::is_regular_file(path)) {
      EXPECT_EQ(read_text(path), "{\"theme\":\"da") << c.name;
    }
  }
}

// A save killed while it writes leaves its hidden staging file beside settings.json; the next
// start removes it, and nothing else, however alike its name.
TEST(SettingsLoad, StagingFilesOfKilledSavesAreRemovedAtStart) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  test::write_file(path.string(), std::string_view(R"({"theme":"dark"})"));
  test::write_file(dir.file("target.txt"), std::string_view("linked"));
  const std::vector<std::string> look_alikes = {".kelvanto-0123456789ABCDEF.tmp",
                                                ".kelvanto-0123456789abcde.tmp",
                                                ".kelvanto-0123456789abcdef0.tmp",
                                                ".kelvanto-0123456789abcdeg.tmp",
                                                "kelvanto-0123456789abcdef.tmp",
                                                ".kelvanto-0123456789abcdef.tmp~",
                                                ".kelvanto-0123456789abcdef.TMP",
                                                ".kelvanto--123456789abcdef.tmp",
                                                "settings.json.bad",
                                                "notes.tmp"};
  for (const std::string& name : look_alikes) test::write_file(dir.file(name), name);
  // Named as the writer names its staging files, but no file it made.
  fs::create_directory(dir.path() / ".kelvanto-1111111111111111.tmp");
  test::write_file(dir.file(".kelvanto-1111111111111111.tmp/inside"), std::string_view("x"));
  fs::create_symlink(dir.path() / "target.txt", dir.path() / ".kelvanto-2222222222222222.tmp");
  const std::vector<std::string> before = folder_entries(dir.path());

  // A save killed midway: its process meets the file size limit, whose signal ends it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::vector<std::uint8_t> text(4096, ' ');
    [[maybe_unused]] Status saved =
        write_file_atomically(path.string(), text, Durability::Synced, Staging::Named);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  // A second one, from an earlier run.
  test::write_file(dir.file(".kelvanto-fedcba9876543210.tmp"), std::string_view("{\"th"));
  ASSERT_EQ(folder_entries(dir.path()).size(), before.size() + 2) << "the staging files are there";

  auto state = load_app_state(path);
  EXPECT_EQ(folder_entries(dir.path()), before);
  for (const std::string& name : look_alikes) EXPECT_EQ(read_text(dir.path() / name), name);
  EXPECT_EQ(read_text(dir.path() / ".kelvanto-1111111111111111.tmp" / "inside"), "x");
  EXPECT_EQ(read_text(dir.path() / "target.txt"), "linked");
  EXPECT_EQ(settings_snapshot(*state)["theme"], "dark");
  EXPECT_FALSE(settings_for_page(*state).contains("unreadableFile"));
}

json options_with(const json& members) {
  json options = default_options();
  options.merge_patch(members);
  return options;
}

// The page shows the stored options and the job runs with them normalised: they are normalised
// as they are read, so the two agree and what the page saves back is valid.
TEST(SettingsLoad, OptionsAreNormalisedAsAJobReadsThem) {
  struct Case {
    const char* content;
    json expected;
  };
  const Case cases[] = {
      {R"({"options":5,"theme":"dark"})", {{"options", default_options()}, {"theme", "dark"}}},
      {R"({"options":null})", {{"options", default_options()}}},
      {R"({"options":[]})", {{"options", default_options()}}},
      {R"({"options":{}})", {{"options", default_options()}}},
      {R"({"options":{"quality":5000},"extra":[1,{"b":null}]})",
       {{"options", options_with({{"quality", 100}})}, {"extra", {1, {{"b", nullptr}}}}}},
      {"  {\"theme\":\"light\"}\n\t ", {{"options", default_options()}, {"theme", "light"}}},
      // Values of the wrong type, which the panel showed while the job ran without them.
      {R"({"options":{"quality":"high","output":{"dir":12345},"resize":{"enabled":"yes","mode":7}}})",
       {{"options", default_options()}}},
      {R"({"options":{"outputFormat":"webp","future":{"a":1},"output":{"dir":"/o","next":2}}})",
       {{"options", options_with({{"outputFormat", "webp"},
                                  {"future", {{"a", 1}}},
                                  {"output", {{"dir", "/o"}, {"next", 2}}}})}}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    test::write_file(path.string(), std::string_view(c.content));
    EXPECT_EQ(load_settings_document(path), c.expected) << c.content;
  }
}

// A patch is stored as it came; the page is given the options a job would run with.
TEST(SettingsLoad, ThePageGetsTheOptionsAJobRunsWith) {
  test::TempDir dir;
  auto state = load_app_state(dir.path() / "settings.json");
  const json odd = {
      {"quality", 0}, {"targetKB", "300"}, {"output", {{"dir", std::string("/a\0b", 4)}}}};
  merge_saved(*state, json{{"options", odd}});
  EXPECT_EQ(settings_snapshot(*state)["options"], odd);
  EXPECT_EQ(settings_for_page(*state)["options"], options_with({{"quality", 1}}));
}

TEST(SettingsSave, TextFormIsPrettyPrintedInKeyOrderWithOneFinalLineFeed) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  auto state =
      std::make_unique<AppState>(path, json::parse(R"({"theme":"dark","options":{"quality":78}})"));

  merge_saved(*state, json::parse(R"({"palette":"pink","zeta":[],"empty":{}})"));
  store_context_menu_preference(*state, true);
  store_window_bounds(*state, {10.5, std::numeric_limits<double>::quiet_NaN(), 1320, 860});

  EXPECT_EQ(read_text(path),
            "{\n"
            "  \"empty\": {},\n"
            "  \"options\": {\n"
            "    \"quality\": 78\n"
            "  },\n"
            "  \"palette\": \"pink\",\n"
            "  \"preferences\": {\n"
            "    \"contextMenu\": true\n"
            "  },\n"
            "  \"theme\": \"dark\",\n"
            "  \"window\": {\n"
            "    \"height\": 860.0,\n"
            "    \"width\": 1320.0,\n"
            "    \"x\": 10.5,\n"
            "    \"y\": null\n"
            "  },\n"
            "  \"zeta\": []\n"
            "}\n");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

// `count` members of `member(i)`, comma-separated.
std::string repeated(std::size_t count, const std::function<std::string(std::size_t)>& member) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += member(i);
  }
  return text;
}

// However large the document grows, what a save writes loads again at the next start with the
// user's settings in it. Numbers written short ("1e9") come out long (1000000000.0), so even the
// compact text of a file the loader took may pass its cap.
TEST(SettingsSave, WhatIsWrittenLoadsBackWithTheUsersSettings) {
  const std::string short_numbers =
      "[" + repeated(1'500'000, [](std::size_t) { return "1e9"; }) + "]";
  struct Case {
    const char* name;
    std::string file;
    bool pretty;
    std::vector<std::string> kept;     // top-level members beyond the known ones
    std::vector<std::string> dropped;  // and the ones that did not fit
  };
  const Case cases[] = {
      {"a few kilobytes", R"({"options":{"future":1},"note":"x"})", true, {"note"}, {}},
      // 5.2 MB, 18.2 MB pretty-printed: one line for each number.
      {"a member that pretty-printed passes the cap",
       R"({"bulk":[)" + repeated(2'600'000, [](std::size_t) { return "1"; }) + "]}",
       false,
       {"bulk"},
       {}},
      {"numbers that grow past the cap",
       R"({"a":1,"bulk":)" + short_numbers + R"(,"note":"x"})",
       false,
       {"a", "note"},
       {"bulk"}},
      {"options that grow past the cap",
       R"({"note":"x","options":{"bulk":)" + short_numbers + "}}",
       false,
       {"note"},
       {}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path path = dir.path() / "settings.json";
    test::write_file(path.string(), c.file);
    auto state = load_app_state(path);
    ASSERT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"})
        << c.name << ": the file is one the loader takes";

    // The page sends the options back with what it does not know of them.
    json options = settings_snapshot(*state)["options"];
    options["quality"] = 90;
    merge_saved(*state,
                json{{"options", options}, {"theme", "dark"}, {"window", {{"width", 1320.0}}}});

    const std::string text = read_text(path);
    EXPECT_LE(text.size(), kMaxSettingsBytes) << c.name;
    EXPECT_EQ(text.starts_with("{\n  \""), c.pretty) << c.name;
    const SettingsFile loaded = read_settings_file(path);
    ASSERT_FALSE(loaded.unusable) << c.name;
    EXPECT_EQ(loaded.document["options"]["quality"], 90) << c.name;
    EXPECT_EQ(loaded.document["theme"], "dark") << c.name;
    EXPECT_EQ(loaded.document["window"]["width"], 1320.0) << c.name;
    for (const std::string& key : c.kept)
      EXPECT_TRUE(loaded.document.contains(key)) << c.name << key;
    for (const std::string& key : c.dropped)
      EXPECT_FALSE(loaded.document.contains(key)) << c.name << key;
  }
}

// Settings the loader could never read back (only a patch can bring them) are not written: the
// file keeps what it held.
TEST(SettingsSave, SettingsThatOutgrowTheCapLeaveTheFileAlone) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  auto state = load_app_state(path);
  merge_saved(*state, json{{"theme", "dark"}});
  const std::string before = read_text(path);
  EXPECT_FALSE(merge_settings(*state, json{{"palette", std::string(kMaxSettingsBytes, 'p')}}).ok());
  EXPECT_TRUE(read_text(path) == before);
  EXPECT_EQ(settings_snapshot(*state)["palette"].get_ref<const std::string&>().size(),
            kMaxSettingsBytes);
}

TEST(SettingsSave, DefaultOptionsReachTheFileOnlyWithTheFirstSave) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  auto state = load_app_state(path);
  EXPECT_EQ(settings_snapshot(*state), json({{"options", default_options()}}));
  EXPECT_FALSE(fs::exists(path));

  merge_saved(*state, json::object());  // an empty patch still rewrites the file
  const json saved = json::parse(read_text(path));
  EXPECT_EQ(saved, json({{"options", default_options()}}));
  EXPECT_NE(read_text(path).find("\"percent\": 100.0"), std::string::npos);
}

TEST(SettingsSave, InvalidUtf8IsWrittenAsReplacementCharacters) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  auto state = load_app_state(path);
  merge_saved(*state, json{{"theme", "a\xff"}});
  EXPECT_EQ(json::parse(read_text(path))["theme"], "a\xEF\xBF\xBD");
}

TEST(SettingsPatch, MembersAreReplacedWholeAndOthersStay) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  auto state = load_app_state(path);
  store_context_menu_preference(*state, true);
  store_window_bounds(*state, {1, 2, 1320, 860});

  merge_saved(*state, json::parse(R"({"preferences":{"checkUpdateOnLaunch":false}})"));
  json document = settings_snapshot(*state);
  EXPECT_EQ(document["preferences"], json({{"checkUpdateOnLaunch", false}}));
  EXPECT_EQ(document["window"],
            json({{"x", 1.0}, {"y", 2.0}, {"width", 1320.0}, {"height", 860.0}}));

  merge_saved(*state, json::parse(R"({"window":null,"custom":{"kept":1}})"));
  document = json::parse(read_text(path));
  EXPECT_TRUE(document.contains("window"));
  EXPECT_TRUE(document["window"].is_null());
  EXPECT_EQ(document["custom"], json({{"kept", 1}}));
  EXPECT_EQ(document["options"], default_options());

  merge_saved(*state, json::parse(R"({"options":3})"));
  EXPECT_EQ(settings_snapshot(*state)["options"], 3) << "a patch may replace options by anything";
}

TEST(SettingsPatch, ContextMenuPreferenceReplacesANonObjectPreferences) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  test::write_file(path.string(), std::string_view(R"({"preferences":"text"})"));
  auto state = load_app_state(path);
  store_context_menu_preference(*state, true);
  EXPECT_EQ(settings_snapshot(*state)["preferences"], json({{"contextMenu", true}}));

  merge_saved(*state, json::parse(R"({"preferences":{"includeSubfolders":true}})"));
  store_context_menu_preference(*state, false);
  EXPECT_EQ(settings_snapshot(*state)["preferences"],
            json({{"includeSubfolders", true}, {"contextMenu", false}}));
}

TEST(SettingsPatch, InfiniteBoundsAreWrittenAsNull) {
  test::TempDir dir;
  auto state = load_app_state(dir.path() / "settings.json");
  const double inf = std::numeric_limits<double>::infinity();
  store_window_bounds(*state, {inf, -inf, 100.25, 0});
  EXPECT_EQ(settings_snapshot(*state)["window"],
            json({{"x", nullptr}, {"y", nullptr}, {"width", 100.25}, {"height", 0.0}}));
}

// Lowers the size a file of this process may grow to, so that a write runs out of room as on a
// full disk (the signal sent past the limit ignored); restores both when it ends.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : previous_handler_(::signal(SIGXFSZ, SIG_IGN)) {
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit lowered = previous_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    ::signal(SIGXFSZ, previous_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit previous_{};
  sighandler_t previous_handler_;
};

// A save that does not reach the disk says why. The document keeps the change, no staging file
// is left behind, and the next save that works writes the change made meanwhile.
TEST(SettingsSave, AFailedSaveSaysWhyAndTheNextOneWritesTheChange) {
  using Step = std::function<void(const fs::path&)>;
  struct Case {
    const char* name;
    Step spoil;  // after start
    std::string reason;
    Step mend;
    bool disk_full = false;
  };
  const Case cases[] = {
      {"a folder made in its place", [](const fs::path& path) { fs::create_directory(path); },
       "(os error 21)", [](const fs::path& path) { fs::remove(path); }},
      {"its folder gone", [](const fs::path& path) { fs::remove_all(path.parent_path()); },
       "(os error 2)", [](const fs::path& path) { fs::create_directory(path.parent_path()); }},
      {"a read-only file",
       [](const fs::path& path) {
         test::write_file(path.string(), std::string_view("{}"));
         ::chmod(path.c_str(), 0444);
       },
       "(os error 13)", [](const fs::path& path) { ::chmod(path.c_str(), 0644); }},
      {"a full disk", [](const fs::path&) {}, "(os error 27)", [](const fs::path&) {}, true},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const fs::path folder = dir.path() / "config";
    const fs::path path = folder / "settings.json";
    fs::create_directory(folder);
    auto state = load_app_state(path);
    c.spoil(path);
    const Status saved = [&] {
      std::optional<FileSizeLimit> limit;
      if (c.disk_full) limit.emplace(64);
      return merge_settings(*state, json{{"theme", "dark"}});
    }();
    ASSERT_FALSE(saved.ok()) << c.name;
    EXPECT_NE(saved.error().find(c.reason), std::string::npos) << c.name << ": " << saved.error();
    EXPECT_EQ(settings_snapshot(*state)["theme"], "dark") << c.name;
    if (fs::exists(folder)) {
      for (const std::string& name : folder_entries(folder))
        EXPECT_EQ(name, "settings.json") << c.name << ": nothing else is left";
    }

    c.mend(path);
    merge_saved(*state, json{{"palette", "blue"}});
    const json written = json::parse(read_text(path));
    EXPECT_EQ(written["theme"], "dark") << c.name;
    EXPECT_EQ(written["palette"], "blue") << c.name;
  }
}

// Read-only by its mode, for root as well (which may write any file).
TEST(SettingsSave, ReadOnlyFileKeepsItsContent) {
  test::TempDir dir;
  const fs::path path = dir.path() / "settings.json";
  test::write_file(path.string(), std::string_view(R"({"theme":"light"})"));
  ::chmod(path.c_str(), 0444);
  auto state = load_app_state(path);
  EXPECT_FALSE(merge_settings(*state, json{{"theme", "dark"}}).ok());
  EXPECT_EQ(settings_snapshot(*state)["theme"], "dark");
  EXPECT_EQ(read_text(path), R"({"theme":"light"})");
  EXPECT_EQ(folder_entries(dir.path()), std::vector<std::string>{"settings.json"});
}

TEST(SettingsSave, KeepsTheFileModeAndALinkStaysALink) {
  test::TempDir dir;
  const fs::path real = dir.path() / "real.json";
  const fs::path link = dir.path() / "settings.json";
  test::write_file(real.string(), std::string_view("{}"));
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, link);

  auto state = load_app_state(link);
  merge_saved(*state, json{{"theme", "dark"}});
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(json::parse(read_text(real))["theme"], "dark");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(GuardedValue, AHolderThatThrowsLeavesTheLockBrokenWithItsName) {
  Guarded<int> value("settings lock", 1);
  EXPECT_THROW(value.with([](int& v) {
    v = 2;
    throw std::runtime_error("half-way");
  }),
               std::runtime_error);
  try {
    value.copy();
    FAIL() << "a broken lock must not give its value";
  } catch (const BrokenLock& broken) {
    EXPECT_STREQ(broken.what(), "settings lock");
  }
}

TEST(AppStateJobs, IdsCountFromOneAndOnlyTheCurrentJobIsCleared) {
  AppState state("settings.json", json::object());
  EXPECT_EQ(state.generate_job_id(), "job-1");
  EXPECT_EQ(state.generate_job_id(), "job-2");

  auto first = std::make_shared<std::atomic<bool>>(false);
  auto second = std::make_shared<std::atomic<bool>>(false);
  state.register_job({"a", first, nullptr});
  state.register_job({"b", second, nullptr});
  EXPECT_FALSE(first->load()) << "replacing does not raise";

  state.clear_if_owned(first);
  state.cancel_running_job();
  EXPECT_TRUE(second->load());
  EXPECT_FALSE(first->load());

  // A repeated id text does not unregister the job that owns the record.
  state.clear_if_owned(std::make_shared<std::atomic<bool>>(false));
  EXPECT_TRUE(state.job.copy().has_value());
  state.clear_if_owned(second);
  EXPECT_FALSE(state.job.copy().has_value());
  state.cancel_running_job();  // nothing registered: nothing happens
}

// Whoever cancels the job (the cancel button, a new job, closing the window, quitting) reaches
// a job that waits for its lane, which then gives up at once.
TEST(AppStateJobs, CancellingReachesAJobWaitingForItsLane) {
  AppState state("settings.json", json::object());
  auto lane = std::make_shared<JobLane>();
  const JobLane::Turn older = lane->take(std::make_shared<std::atomic<bool>>(false));
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  state.register_job({"job-2", cancel, lane});
  auto waiting = std::async(std::launch::async, [&] { return lane->take(cancel).held(); });
  while (lane->waiting() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  state.cancel_running_job();
  const bool gave_up = waiting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  lane->wake();  // lets the waiter go, should the cancel not have reached it
  EXPECT_TRUE(gave_up);
  EXPECT_FALSE(waiting.get());
}

TEST(AppStateInitialValues, AsTheProcessStarts) {
  test::TempDir dir;
  auto state = load_app_state(dir.path() / "settings.json");
  EXPECT_EQ(state->settings_path, dir.path() / "settings.json");
  EXPECT_EQ(state->zoom.copy(), 1.0);
  EXPECT_FALSE(state->frontend_ready.copy());
  EXPECT_TRUE(state->pending_paths.copy().empty());
  EXPECT_FALSE(state->bounds_saved_at.copy().has_value());
  EXPECT_FALSE(state->job.copy().has_value());
  EXPECT_EQ(state->job_counter.load(), 0u);
}

}  // namespace
}  // namespace kel
