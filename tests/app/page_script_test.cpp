/*
 * Tests that page_events_script wraps entries built by page_event_entry into a script that holds
 * only printable ASCII, names __kelvantoEmit, and ends with a call whose JSON array argument holds
 * each [name, payload] pair unchanged and in order.
 */
#include "app/page_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using nlohmann::json;

// The batch as the page will see it: the JSON array after the function, up to the closing ");"
// of the call.
json embedded_batch(const std::string& script) {
  // rfind picks the last "})([" so text inside the function body cannot match; start + 3 keeps the
  // "[" and dropping the final 2 bytes removes ");".
  const std::size_t start = script.rfind("})([");
  EXPECT_NE(start, std::string::npos) << script;
  EXPECT_TRUE(script.ends_with(");")) << script;
  return json::parse(script.substr(start + 3, script.size() - 2 - (start + 3)));
}

TEST(PageEventScript, IsPlainAsciiAndCarriesThePayloadUnchanged) {
  // Non-ASCII and quoted paths, a closing script tag, line and paragraph separators and numbers
  // must all survive escaping.
  const json payloads[] = {
      nullptr,
      json::array({"/home/u/图片/a b.png", "/tmp/quote\"and\\back"}),
      {{"jobId", "j"}, {"result", {{"message", "</script><script>alert(1)</script>"}}}},
      json("line\u2028separator\u2029and\nnewline"),
      {{"x", -3}, {"y", 1.5}},
  };
  for (const json& payload : payloads) {
    const std::string script = page_events_script({page_event_entry("job:file-done", payload)});
    for (const unsigned char c : script) {
      ASSERT_TRUE(c >= 0x20 && c < 0x7f) << "byte " << int(c) << " in " << script;
    }
    EXPECT_NE(script.find("__kelvantoEmit"), std::string::npos);
    EXPECT_EQ(embedded_batch(script), json::array({json::array({"job:file-done", payload})}));
  }
}

TEST(PageEventScript, ReplacesInvalidUtf8) {
  // The byte 0xff never occurs in valid UTF-8.
  const std::string bad = std::string("/tmp/") + char(0xff) + "x.png";
  const std::string script =
      page_events_script({page_event_entry("app:open-paths", json::array({bad}))});
  // The bad byte becomes the UTF-8 encoding of U+FFFD.
  EXPECT_EQ(embedded_batch(script)[0][1], json::array({"/tmp/\xEF\xBF\xBDx.png"}));
}

TEST(PageEventScript, HandsABatchOverInOrder) {
  const std::vector<std::string> entries = {
      page_event_entry("job:file-done", {{"jobId", "j"}, {"result", {{"id", "a"}}}}),
      page_event_entry("job:file-done", {{"jobId", "j"}, {"result", {{"id", "b"}}}}),
      page_event_entry("job:finished", {{"jobId", "j"}, {"results", json::array()}}),
  };
  const json batch = embedded_batch(page_events_script(entries));
  ASSERT_EQ(batch.size(), 3u);
  EXPECT_EQ(batch[0][1]["result"]["id"], "a");
  EXPECT_EQ(batch[1][1]["result"]["id"], "b");
  EXPECT_EQ(batch[2][0], "job:finished");
}

}  // namespace
}  // namespace kel
