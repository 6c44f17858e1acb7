/*
 * Tests the update checker end to end against a local HTTP server that replies with canned bytes
 * and records each request head. The tests cover the request it sends, how replies map to
 * UpdateInfo, the decision rules, which download addresses are usable, and open_update. A
 * process-wide remembered download address ties these together. A check that finds a usable newer
 * edition sets it, a check with no update or a service error clears it, and failing to reach or
 * read the server leaves it untouched. open_update opens only that address, and cases expecting it
 * unchanged set it first.
 */
#include "app/update_check.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <set>
#include <thread>

#include "app/local_http_server.hpp"
#include "app/platform_services.hpp"

namespace kel {
namespace {

using test::CannedReply;
using test::http_response;
using test::LocalHttpServer;

// Records each URL it is asked to open and returns answer; path and reveal requests always refuse.
class FakeOpener final : public Opener {
 public:
  bool answer = true;
  std::vector<std::string> opened;

  bool open_url(const std::string& url) override {
    opened.push_back(url);
    return answer;
  }
  bool open_path(const std::string&) override { return false; }
  bool reveal_item(const std::string&) override { return false; }
};

// Returns null after recording a test failure, so a broken client setup shows up as a failed
// expectation rather than a crash here.
std::shared_ptr<const UpdateHttpClient> client_with(HttpTimeouts timeouts) {
  auto client = UpdateHttpClient::create(timeouts);
  EXPECT_TRUE(client.ok()) << client.error();
  return client.ok() ? client.value() : nullptr;
}

std::shared_ptr<const UpdateHttpClient> quick_timeout_client() {
  // The 300 ms limit lets the stalled-server cases end quickly instead of waiting out a default.
  return client_with({std::chrono::milliseconds(2000), std::chrono::milliseconds(300)});
}

UpdateInfo check_against(const LocalHttpServer& server,
                         std::shared_ptr<const UpdateHttpClient> client = nullptr) {
  return UpdateChecker(server.base_url(), std::move(client)).check();
}

std::string gzip(const std::string& text) {
  z_stream stream{};
  // windowBits 31 is zlib's 15 plus 16, which asks for a gzip header and trailer rather than a raw
  // zlib stream.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The output is sized from deflateBound plus slack so a single Z_FINISH call can finish the
  // stream; it is then cut to total_out.
  std::string out(deflateBound(&stream, text.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// A newer edition (107 against the current 106) that is issued and forced, with blanks around its
// download address and HTML in its description.
constexpr const char* kNewerReply =
    R"({"code":0,"msg":"ok","data":{"describe":"<p>修复</p>","edition_url":" https://dl.example.com/k.exe ",)"
    R"("edition_force":1,"edition_issue":1,"edition_number":107,"edition_name":"1.0.7"}})";

// ---- the request -------------------------------------------------------------------------

TEST(UpdateCheckRequest, RequestLineHeadersAndQueryAreExact) {
  LocalHttpServer server({http_response(200, R"({"code":0})")});
  const UpdateInfo info = check_against(server);
  EXPECT_TRUE(info.ok);

  const std::vector<std::string> requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const std::string& head = requests[0];
  // The query order and values are fixed: the edition number 106 and the platform come from the
  // running build.
  EXPECT_TRUE(head.starts_with(
      "GET /edition_manage/get_edition/?bundleid=cn.marlowtek.kelvanto&version_type=linux"
      "&edition_number=106&locale=zh-Hans HTTP/1.1\r\n"))
      << head;
  EXPECT_NE(head.find("\r\nAccept: application/json\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Kelvanto/1.0.6\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nAccept-Encoding: gzip\r\n"), std::string::npos) << head;
}

TEST(UpdateCheckRequest, ServiceAddressVariants) {
  struct Case {
    std::string base;
    std::optional<std::string> url;
  };
  const std::string query =
      "?bundleid=cn.marlowtek.kelvanto&version_type=linux&edition_number=106&locale=zh-Hans";
  // The base is normalised by the strict URL rules, and a path prefix is kept before the fixed
  // endpoint. Anything unparsable, hostless, non-http(s) or holding a backslash gives nullopt.
  const std::vector<Case> cases = {
      {"https://app.example.com", "https://app.example.com/edition_manage/get_edition/" + query},
      {"HTTPS://App.Example.COM", "https://app.example.com/edition_manage/get_edition/" + query},
      {"https://app.example.com/api",
       "https://app.example.com/api/edition_manage/get_edition/" + query},
      {"https://app.example.com:8443",
       "https://app.example.com:8443/edition_manage/get_edition/" + query},
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"https://", std::nullopt},
      {"ftp://app.example.com", std::nullopt},
      {"https://app.example.com\\evil", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(update_request_url(c.base), c.url) << c.base;
  }
}

TEST(UpdateCheckRequest, InvalidServiceAddressLeavesRememberedAddress) {
  remember_download_url("https://dl.example.com/old.exe");
  // An invalid base fails before any request is made, so the earlier address survives.
  const UpdateInfo info = UpdateChecker("not a url").check();
  EXPECT_EQ(info, update_info_with_message("1.0.6", false, "检查更新地址无效"));
  EXPECT_EQ(remembered_download_url(), "https://dl.example.com/old.exe");
}

// ---- answers from the server -------------------------------------------------------------

TEST(UpdateCheckService, NewerSameAndOlderEditions) {
  struct Case {
    std::int64_t number;
    bool has_update;
    std::string message;
  };
  const std::vector<Case> cases = {
      {107, true, "发现新版本"},
      {106, false, "当前已是最新版本"},
      {105, false, "当前已是最新版本"},
  };
  // Only a number above the current 106 counts as an update. When none is found, the check empties
  // the remembered address.
  for (const Case& c : cases) {
    const std::string body =
        R"({"code":0,"data":{"edition_url":"https://dl.example.com/k.exe","edition_issue":1,)"
        R"("edition_number":)" +
        std::to_string(c.number) + R"(,"edition_name":"n"}})";
    LocalHttpServer server({http_response(200, body)});
    const UpdateInfo info = check_against(server);
    EXPECT_TRUE(info.ok) << c.number;
    EXPECT_EQ(info.hasUpdate, c.has_update) << c.number;
    EXPECT_EQ(info.message, c.message) << c.number;
    EXPECT_EQ(info.editionNumber, c.number);
    EXPECT_EQ(info.editionName, "n");
    EXPECT_EQ(remembered_download_url(), c.has_update ? "https://dl.example.com/k.exe" : "");
  }
}

TEST(UpdateCheckService, FullNewerReplyAsJson) {
  LocalHttpServer server({http_response(200, kNewerReply)});
  // The description arrives with its HTML tags removed and the address trimmed, and force 1
  // becomes true.
  EXPECT_EQ(write_update_info(check_against(server)),
            R"({"ok":true,"hasUpdate":true,"message":"发现新版本","editionName":"1.0.7",)"
            R"("editionNumber":107,"describe":"修复","editionForce":true,"currentNumber":106,)"
            R"("versionName":"1.0.6"})");
  EXPECT_EQ(remembered_download_url(), "https://dl.example.com/k.exe");
}

TEST(UpdateCheckService, StatusIsNotLookedAt) {
  // The HTTP status is ignored; a 500 with a readable body is treated like a 200.
  LocalHttpServer server({http_response(500, R"({"code":0})")});
  const UpdateInfo info = check_against(server);
  EXPECT_TRUE(info.ok);
  EXPECT_EQ(info.message, "当前已是最新版本");
}

TEST(UpdateCheckService, GzipAnswerIsDecoded) {
  LocalHttpServer server({http_response(200, gzip(kNewerReply), "Content-Encoding: gzip\r\n")});
  const UpdateInfo info = check_against(server);
  EXPECT_TRUE(info.hasUpdate);
  EXPECT_EQ(info.editionName, "1.0.7");
}

TEST(UpdateCheckService, UnreadableBodiesLeaveRememberedAddress) {
  // Broken JSON, wrong types, a float code, a null data, duplicate keys, trailing text, a string
  // edition number and invalid UTF-8 all give the same unreadable-reply message.
  const std::vector<std::string> bodies = {
      "",
      "<html>bad gateway</html>",
      R"({"code":0)",
      R"({"code":"0"})",
      R"({"code":0,"data":null})",
      R"({"code":0,"msg":5})",
      R"({"code":0.0})",
      R"({"code":0,"code":0})",
      R"({"code":0} trailing)",
      R"({"code":0,"data":{"edition_number":"107"}})",
      std::string(R"({"code":0,"msg":")") + "\xff\xfe" + R"("})",
  };
  for (const std::string& body : bodies) {
    remember_download_url("https://dl.example.com/old.exe");
    LocalHttpServer server({http_response(200, body)});
    EXPECT_EQ(check_against(server), update_info_with_message("1.0.6", false, "更新信息无法解析"))
        << body;
    EXPECT_EQ(remembered_download_url(), "https://dl.example.com/old.exe") << body;
  }
}

TEST(UpdateCheckService, OversizedBodyIsUnreadable) {
  // The message alone is kMaxUpdateReplyBytes long, so the whole body exceeds the limit by its
  // surrounding JSON.
  const std::string body = R"({"code":0,"msg":")" + std::string(kMaxUpdateReplyBytes, 'a') + "\"}";
  LocalHttpServer server({http_response(200, body)});
  EXPECT_EQ(check_against(server).message, "更新信息无法解析");
}

TEST(UpdateCheckService, ServiceFailureClearsRememberedAddress) {
  struct Case {
    std::string body;
    std::string message;
  };
  // A non-zero, null or missing code is a service error. A non-empty msg is shown as is; otherwise
  // a fixed failure message is used.
  const std::vector<Case> cases = {
      {R"({"code":1,"msg":"维护中"})", "维护中"},
      {R"({"code":1})", "检查更新失败"},
      {R"({"code":null,"msg":""})", "检查更新失败"},
      {R"({"msg":"no code"})", "no code"},
  };
  for (const Case& c : cases) {
    remember_download_url("https://dl.example.com/old.exe");
    LocalHttpServer server({http_response(200, c.body)});
    EXPECT_EQ(check_against(server), update_info_from_server_error("1.0.6", c.message)) << c.body;
    EXPECT_EQ(remembered_download_url(), "") << c.body;
  }
}

TEST(UpdateCheckService, NoConnection) {
  // The server is destroyed before the check, so its port no longer accepts connections.
  std::string base;
  {
    LocalHttpServer closed({""});
    base = closed.base_url();
  }
  remember_download_url("https://dl.example.com/old.exe");
  EXPECT_EQ(UpdateChecker(base).check(),
            update_info_with_message("1.0.6", false, "无法连接更新服务器"));
  EXPECT_EQ(remembered_download_url(), "https://dl.example.com/old.exe");
}

TEST(UpdateCheckService, TimeOutBeforeTheHeadIsNoAnswer) {
  // Nothing is sent before the stall, so the timeout hits before any response head and counts as
  // no connection.
  LocalHttpServer server({"", /*then_stall=*/true});
  EXPECT_EQ(check_against(server, quick_timeout_client()).message, "无法连接更新服务器");
}

TEST(UpdateCheckService, BodyCutShortIsUnreadable) {
  // The head promises 100 bytes but far fewer arrive. Whether the server then stalls or closes, a
  // cut-short body is unreadable rather than a connection failure.
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n";
  const std::string partial = R"({"code":0,)";
  {
    LocalHttpServer stalled({head + partial, /*then_stall=*/true});
    EXPECT_EQ(check_against(stalled, quick_timeout_client()).message, "更新信息无法解析");
  }
  {
    LocalHttpServer closed({head + partial});
    EXPECT_EQ(check_against(closed).message, "更新信息无法解析");
  }
}

TEST(UpdateCheckService, RedirectIsNotFollowed) {
  // The 302 is not followed: its empty body is unreadable, and the server sees exactly one
  // request.
  LocalHttpServer server(
      {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n"});
  EXPECT_EQ(check_against(server).message, "更新信息无法解析");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(UpdateCheckService, ConcurrentChecksShareOneProcessClient) {
  LocalHttpServer server({http_response(200, kNewerReply)});
  std::vector<UpdateInfo> results(4);
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&server, &result] { result = check_against(server); });
  }
  for (auto& thread : threads) thread.join();
  for (const UpdateInfo& info : results) EXPECT_EQ(info.message, "发现新版本");

  // Two separate calls return the same client object, which the concurrent checks above share.
  auto first = update_http_client();
  auto second = update_http_client();
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first.value().get(), second.value().get());
}

// ---- the decision rules ------------------------------------------------------------------

TEST(UpdateDecision, EditionTable) {
  struct Case {
    std::string name;
    EditionBody body;
    bool has_update;
    bool force;
    std::string message;
    std::string remembered;
  };
  const std::string url = "https://dl.example.com/k.exe";
  // Force is true only when it is exactly 1, and issue must be exactly 1 for an update. Blanks
  // around the address, including an ideographic space and a newline, are trimmed. A newer edition
  // with an unusable address gets its own message, no update and a cleared address. An older
  // edition reports up to date whatever its address.
  const std::vector<Case> cases = {
      {"newer, released", {"", url, 0, 1, 107, ""}, true, false, "发现新版本", url},
      {"newer, forced", {"", url, 1, 1, 107, ""}, true, true, "发现新版本", url},
      {"force other than 1", {"", url, 2, 1, 107, ""}, true, false, "发现新版本", url},
      {"not released", {"", url, 1, 0, 107, ""}, false, false, "当前已是最新版本", ""},
      {"issue other than 1", {"", url, 0, 2, 107, ""}, false, false, "当前已是最新版本", ""},
      {"same number", {"", url, 0, 1, 106, ""}, false, false, "当前已是最新版本", ""},
      {"older", {"", url, 0, 1, -5, ""}, false, false, "当前已是最新版本", ""},
      {"white space round the address",
       {"", "\u3000 " + url + "\n", 0, 1, 200, ""},
       true,
       false,
       "发现新版本",
       url},
      {"forced over http",
       {"", "http://dl.example.com/k.exe", 1, 1, 107, ""},
       false,
       false,
       "发现新版本，但下载地址不可用",
       ""},
      {"user name in address",
       {"", "https://u@dl.example.com/", 0, 1, 107, ""},
       false,
       false,
       "发现新版本，但下载地址不可用",
       ""},
      {"empty address", {"", "", 0, 1, 107, ""}, false, false, "发现新版本，但下载地址不可用", ""},
      {"unusable address on an old edition",
       {"", "javascript:alert(1)", 0, 1, 100, ""},
       false,
       false,
       "当前已是最新版本",
       ""},
  };
  for (const Case& c : cases) {
    remember_download_url("https://dl.example.com/old.exe");
    Envelope envelope;
    envelope.code = 0;
    envelope.data = c.body;
    const UpdateInfo info = build_update_info("1.0.6", envelope);
    EXPECT_TRUE(info.ok) << c.name;
    EXPECT_EQ(info.hasUpdate, c.has_update) << c.name;
    EXPECT_EQ(info.editionForce, c.force) << c.name;
    EXPECT_EQ(info.message, c.message) << c.name;
    EXPECT_EQ(info.editionNumber, c.body.edition_number) << c.name;
    EXPECT_EQ(remembered_download_url(), c.remembered) << c.name;
  }
}

TEST(UpdateDecision, OnlyCodeZero) {
  Envelope envelope;
  envelope.code = 0;
  // With code 0 and no data every edition field keeps its default; currentNumber 106 comes from
  // the version string passed in.
  EXPECT_EQ(write_update_info(build_update_info("1.0.6", envelope)),
            R"({"ok":true,"hasUpdate":false,"message":"当前已是最新版本","editionName":"",)"
            R"("editionNumber":0,"describe":"","editionForce":false,"currentNumber":106,)"
            R"("versionName":"1.0.6"})");
}

TEST(UpdateDecision, FailedCodeCarriesNoEditionData) {
  Envelope envelope;
  envelope.code = 3;
  // With a non-zero code, the edition data present in the envelope is dropped from the output and
  // ok is false.
  envelope.data = {"<p>x</p>", "https://dl.example.com/", 1, 1, 300, "9.9.9"};
  EXPECT_EQ(write_update_info(build_update_info("1.0.6", envelope)),
            R"({"ok":false,"hasUpdate":false,"message":"检查更新失败","editionName":"",)"
            R"("editionNumber":0,"describe":"","editionForce":false,"currentNumber":106,)"
            R"("versionName":"1.0.6"})");
}

TEST(UpdateDecision, UsableDownloadAddresses) {
  struct Case {
    std::string url;
    bool usable;
  };
  // Only https qualifies, and it needs a host and no user name or password, though both left empty
  // is allowed. The strict parse also rejects blanks, backslashes and hex host numbers.
  const std::vector<Case> cases = {
      {"https://dl.example.com/k.exe", true},
      {"HTTPS://DL.Example.com/k.exe", true},
      {"https://dl.example.com:8443/k.exe?x=1#y", true},
      {"https://:@dl.example.com/", true},
      {"http://dl.example.com/k.exe", false},
      {"ftp://dl.example.com/k.exe", false},
      {"file:///tmp/k.exe", false},
      {"https://user@dl.example.com/", false},
      {"https://:secret@dl.example.com/", false},
      {"https:///k.exe", false},
      {"https:k.exe", false},
      {"", false},
      {" https://dl.example.com/", false},
      {"https://dl.example.com\\@evil.example/", false},
      {"https://dl.exa mple.com/", false},
      {"https://0x7f.1/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_usable_download_url(c.url), c.usable) << c.url;
}

// ---- open_update -------------------------------------------------------------------------

TEST(OpenUpdate, NothingRememberedOpensNothing) {
  remember_download_url("");
  FakeOpener opener;
  EXPECT_FALSE(open_update(opener));
  EXPECT_TRUE(opener.opened.empty());
}

TEST(OpenUpdate, OpensTheNormalisedRememberedAddress) {
  remember_download_url("HTTPS://DL.Example.com:443/k.exe");
  FakeOpener opener;
  EXPECT_TRUE(open_update(opener));
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://dl.example.com/k.exe"});

  // The opener is still called on failure (two calls recorded); only its answer decides the
  // result.
  opener.answer = false;
  EXPECT_FALSE(open_update(opener));
  EXPECT_EQ(opener.opened.size(), 2u);
}

TEST(OpenUpdate, UnusableRememberedAddressIsNotOpened) {
  remember_download_url("http://dl.example.com/k.exe");
  FakeOpener opener;
  EXPECT_FALSE(open_update(opener));
  EXPECT_TRUE(opener.opened.empty());
}

TEST(OpenUpdate, FollowsTheChecks) {
  FakeOpener opener;
  // Its base address never parses, so its checks fail without a request and leave the remembered
  // address untouched.
  UpdateCommandService service(opener, UpdateChecker("unused"));
  {
    LocalHttpServer server({http_response(200, kNewerReply)});
    // The service's own check, not the checker alone, records the remembered address, which is why
    // it goes through check_update.
    UpdateCommandService checking(opener, UpdateChecker(server.base_url()));
    EXPECT_NE(checking.check_update().find(R"("hasUpdate":true)"), std::string::npos);
  }
  // A failed request leaves the earlier address in place.
  EXPECT_NE(service.check_update().find("检查更新地址无效"), std::string::npos);
  EXPECT_TRUE(service.open_update());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://dl.example.com/k.exe"});

  {
    // A non-zero code is a service error, which clears the remembered address, so the next open
    // finds nothing and makes no new call.
    LocalHttpServer server({http_response(200, R"({"code":7})")});
    UpdateCommandService checking(opener, UpdateChecker(server.base_url()));
    (void)checking.check_update();
  }
  EXPECT_FALSE(service.open_update());
  EXPECT_EQ(opener.opened.size(), 1u);
}

}  // namespace
}  // namespace kel
