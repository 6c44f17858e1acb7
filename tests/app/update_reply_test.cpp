/*
 * Tests parse_update_reply, which accepts a reply either as an object with code, msg and data keys
 * or as an array holding the same values by position. Data may itself be an object or an array.
 * Absent or null codes become nullopt and other absent fields take empty or zero defaults, while
 * unknown object keys are skipped. Types and integer ranges are strict, and duplicate keys, extra
 * positional values, comments and nesting beyond a fixed depth are refused.
 */
#include "app/update_reply.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

// Builds depth empty arrays nested in one another; for example, 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(UpdateReply, ReadableReplies) {
  struct Case {
    std::string text;
    Envelope expected;
  };
  const EditionBody full{"d", "https://u", 1, 1, 107, "n"};
  const std::vector<Case> cases = {
      {R"({"code":0})", {0, "", {}}},
      {R"({})", {std::nullopt, "", {}}},
      {R"({"code":null,"msg":"m"})", {std::nullopt, "m", {}}},
      {R"({"code":-2147483648,"msg":""})", {-2147483648, "", {}}},
      {R"({"code":2147483647})", {2147483647, "", {}}},
      {R"({"code":0,"msg":"m","data":{"describe":"d","edition_url":"https://u","edition_force":1,)"
       R"("edition_issue":1,"edition_number":107,"edition_name":"n"}})",
       {0, "m", full}},
      {R"({"extra":[1,{"a":null}],"code":0,"data":{"other":"x","edition_number":107}})",
       {0, "", {"", "", 0, 0, 107, ""}}},
      {R"({"data":{"edition_number":9223372036854775807}})",
       {std::nullopt, "", {"", "", 0, 0, 9223372036854775807, ""}}},
      {R"({"data":{"edition_number":-9223372036854775808}})",
       {std::nullopt, "", {"", "", 0, 0, std::numeric_limits<std::int64_t>::min(), ""}}},
      {R"([0,"m",["d","https://u",1,1,107,"n"]])", {0, "m", full}},
      {R"([0,"m",{"edition_issue":1}])", {0, "m", {"", "", 0, 1, 0, ""}}},
      {R"([null,"m"])", {std::nullopt, "m", {}}},
      {R"([0])", {0, "", {}}},
      {R"([])", {std::nullopt, "", {}}},
      {R"([0,"",["d"]])", {0, "", {"d", "", 0, 0, 0, ""}}},
      {" \r\n\t{\"code\":0} \n\t ", {0, "", {}}},
      {R"({"msg":"\u58a8\u7b80 \ud83d\ude00"})", {std::nullopt, "墨简 😀", {}}},
      {R"({"x":)" + nested_arrays(127) + R"(,"code":0})", {0, "", {}}},
  };
  for (const Case& c : cases) {
    const Result<Envelope> envelope = parse_update_reply(c.text);
    ASSERT_TRUE(envelope.ok()) << c.text << ": " << envelope.error();
    EXPECT_EQ(*envelope, c.expected) << c.text;
  }
}

TEST(UpdateReply, UnreadableReplies) {
  const std::vector<std::string> texts = {
      // not JSON, or more than one value
      "",
      " ",
      "{",
      R"({"code":0,})",
      R"({"code":0} x)",
      R"({"code":0}{})",
      "/*c*/{\"code\":0}",
      "{\"msg\":\"\xff\"}",
      R"({"msg":"\ud800"})",
      // not a record
      "5",
      "\"text\"",
      "null",
      "true",
      // wrong types and ranges in the envelope
      R"({"code":"0"})",
      R"({"code":0.0})",
      R"({"code":1.5})",
      R"({"code":1e2})",
      R"({"code":2147483648})",
      R"({"code":-2147483649})",
      R"({"code":true})",
      R"({"msg":null})",
      R"({"msg":5})",
      R"({"data":null})",
      R"({"data":5})",
      R"({"data":"x"})",
      // wrong types and ranges in the body
      R"({"data":{"describe":null}})",
      R"({"data":{"edition_url":5}})",
      R"({"data":{"edition_force":1.0}})",
      R"({"data":{"edition_force":2147483648}})",
      R"({"data":{"edition_issue":"1"}})",
      R"({"data":{"edition_number":9223372036854775808}})",
      R"({"data":{"edition_number":18446744073709551615}})",
      R"({"data":{"edition_number":1e3}})",
      R"({"data":{"edition_name":null}})",
      R"([0,"m",["d",null]])",
      R"([0,"m",[null]])",
      R"(["0"])",
      // too many values, repeated keys, too deep
      R"([0,"",{},1])",
      R"([0,"",["","",0,0,0,"",1]])",
      R"({"code":0,"code":0})",
      R"({"code":0,"data":{"describe":"a","describe":"b"}})",
      R"({"code":0,"extra":{"a":1,"a":2}})",
      R"({"x":)" + nested_arrays(128) + "}",
      nested_arrays(100000),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_update_reply(text).ok()) << text;
  }
}

TEST(UpdateReply, RecordReadersTakeDocuments) {
  // The record readers work on parsed documents directly: a data array of seven values is refused,
  // an object may give a single field, and a null envelope is refused.
  EXPECT_FALSE(read_edition_body(nlohmann::json::array({"", "", 0, 0, 0, "", 0})).ok());
  EXPECT_EQ(read_edition_body(nlohmann::json::object({{"edition_force", 1}}))->edition_force, 1);
  EXPECT_FALSE(read_update_envelope(nlohmann::json(nullptr)).ok());
}

}  // namespace
}  // namespace kel
