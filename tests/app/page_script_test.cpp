#include "app/page_script.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

using nlohmann::json;

// The payload as the page will see it: the JSON text after the event name, up to the closing
// ");" of the call.
json embedded_payload(const std::string& script, const std::string& event) {
  const std::string head = std::string("(").append(json(event).dump()).append(",");
  const std::size_t start = script.rfind(head);
  EXPECT_NE(start, std::string::npos) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  const std::size_t from = start + head.size();
  return json::parse(script.substr(from, script.size() - 2 - from));
}

TEST(PageEventScript, IsPlainAsciiAndCarriesThePayloadUnchanged) {
  const json payloads[] = {
      nullptr,
      json::array({"/home/u/图片/a b.png", "/tmp/quote\"and\\back"}),
      {{"jobId", "j"}, {"result", {{"message", "</script><script>alert(1)</script>"}}}},
      json("line\u2028separator\u2029and\nnewline"),
      {{"x", -3}, {"y", 1.5}},
  };
  for (const json& payload : payloads) {
    const std::string script = page_event_script("job:file-done", payload);
    for (const unsigned char c : script) {
      ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << script;
    }
    EXPECT_NE(script.find("__kelvantoEmit"), std::string::npos);
    EXPECT_EQ(embedded_payload(script, "job:file-done"), payload);
  }
}

TEST(PageEventScript, ReplacesInvalidUtf8) {
  const std::string bad = std::string("/tmp/") + char(0xff) + "x.png";
  const std::string script = page_event_script("app:open-paths", json::array({bad}));
  EXPECT_EQ(embedded_payload(script, "app:open-paths"), json::array({"/tmp/\xEF\xBF\xBDx.png"}));
}

}  // namespace
}  // namespace kel
