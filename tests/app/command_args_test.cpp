/*
 * Checks how JSON values become JobFile and ConfirmPayload records, and the exact error text each
 * kind of bad input gives. A record can be read from an object keyed by field name, from an array
 * holding the fields by position, or from a sequence of key and value members in which a key may
 * repeat. The helpers reduce a result to its error text, or to the marker "<ok>", so that tables
 * of cases compare plain strings. A list of job files is read element by element and ends at the
 * first element that fails.
 */
#include "app/command_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using nlohmann::json;

// Gives "<ok>" on success, so a row that wrongly reads still compares as a string against its
// expected error text.
std::string job_file_error(const std::string& text) {
  const Result<JobFile> file = read_job_file(json::parse(text));
  return file.ok() ? "<ok>" : file.error();
}

std::string list_error(const std::string& text) {
  const Result<std::vector<JobFile>> files = read_job_file_list(json::parse(text));
  return files.ok() ? "<ok>" : files.error();
}

std::string payload_error(const std::string& text) {
  const Result<ConfirmPayload> payload = read_confirm_payload(json::parse(text));
  return payload.ok() ? "<ok>" : payload.error();
}

// Only id, path and rootDir are required; the three numeric fields that are left out come back as
// zero, as the expected record shows.
TEST(JobFileRead, ObjectWithTheRequiredFieldsOnly) {
  const Result<JobFile> file =
      read_job_file(json::parse(R"({"id":"f1","path":"/a/b.png","rootDir":"/a"})"));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, (JobFile{"f1", "/a/b.png", "/a", 0, 0, 0}));
}

// The largest u64 and u32 values are accepted, unknown members such as enabled and status are
// ignored, and "Id" differs from "id" only in case, so it counts as an extra member rather than a
// second id.
TEST(JobFileRead, ObjectWithEveryFieldAndExtraMembers) {
  const Result<JobFile> file = read_job_file(json::parse(
      R"({"id":"7","path":"p","rootDir":"","size":18446744073709551615,"width":4294967295,)"
      R"("height":0,"enabled":true,"status":"idle","Id":5})"));
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(*file, (JobFile{"7", "p", "", 18446744073709551615ull, 4294967295u, 0}));
}

TEST(JobFileRead, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Absent fields are reported in the order id, path, rootDir, so {"rootDir":"r"} names id. In the
  // array form each element is checked as it is reached, before the count: [1,"p"] fails on its
  // first element's type, and a bad sixth element is reported before the seventh element's length
  // error.
  const Case cases[] = {
      {R"({"id":"a","path":"p"})", "missing field `rootDir`"},
      {R"({"path":"p","rootDir":"r"})", "missing field `id`"},
      {R"({"rootDir":"r"})", "missing field `id`"},
      {R"({"id":"a","rootDir":"r"})", "missing field `path`"},
      {R"({})", "missing field `id`"},
      // A present member of the wrong kind is reported before a missing field.
      {R"({"id":7,"rootDir":"r"})", "invalid type: integer `7`, expected a string"},
      {R"({"id":null,"path":"p","rootDir":"r"})", "invalid type: null, expected a string"},
      {R"({"id":"a","path":["p"],"rootDir":"r"})", "invalid type: sequence, expected a string"},
      {R"({"id":"a","path":"p","rootDir":{}})", "invalid type: map, expected a string"},
      {R"({"id":"a","path":"p","rootDir":true})",
       "invalid type: boolean `true`, expected a string"},
      // Members are met in byte order of their keys: height before id.
      {R"({"id":1,"height":-1,"path":"p","rootDir":"r"})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","path":"p","rootDir":"r","width":1.5})",
       "invalid type: floating point `1.5`, expected u32"},
      {R"({"id":"a","path":"p","rootDir":"r","width":-1})",
       "invalid value: integer `-1`, expected u32"},
      {R"({"id":"a","path":"p","rootDir":"r","width":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":"a","path":"p","rootDir":"r","width":null})", "invalid type: null, expected u32"},
      {R"({"id":"a","path":"p","rootDir":"r","height":"5"})",
       R"(invalid type: string "5", expected u32)"},
      {R"({"id":"a","path":"p","rootDir":"r","size":-1})",
       "invalid value: integer `-1`, expected u64"},
      {R"({"id":"a","path":"p","rootDir":"r","size":0.5})",
       "invalid type: floating point `0.5`, expected u64"},
      {R"("/pics/a.png")", R"(invalid type: string "/pics/a.png", expected struct JobFile)"},
      {R"(null)", "invalid type: null, expected struct JobFile"},
      {R"(12)", "invalid type: integer `12`, expected struct JobFile"},
      {R"([])", "invalid length 0, expected struct JobFile with 6 elements"},
      {R"(["a"])", "invalid length 1, expected struct JobFile with 6 elements"},
      {R"(["a","p"])", "invalid length 2, expected struct JobFile with 6 elements"},
      // Each element's kind is tested when it is reached.
      {R"([1,"p"])", "invalid type: integer `1`, expected a string"},
      {R"(["a","p","r",1,2,3,4])", "invalid length 7, expected fewer elements in array"},
      {R"(["a","p","r",1,2,-3,4])", "invalid value: integer `-3`, expected u32"},
      {R"(["a","p","r",1,4294967296])", "invalid value: integer `4294967296`, expected u32"},
  };
  // SCOPED_TRACE attaches the input text to any failure, so the failing row can be found in the
  // table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(job_file_error(c.text), c.error);
  }
}

// 4294967295 is the largest u32; the next value, 4294967296, is refused in the error table.
TEST(JobFileRead, WidthAtTheTopOfItsRangeIsRead) {
  const Result<JobFile> file =
      read_job_file(json::parse(R"({"id":"a","path":"p","rootDir":"r","width":4294967295})"));
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file->width, 4294967295u);
}

// A json built in code holds -2 as a signed integer rather than as parsed text; it must still be
// refused for the unsigned size field. Setting size to 10 lets the record read, and width 42 comes
// through.
TEST(JobFileRead, ProgrammaticSignedIntegersAreRangeChecked) {
  json value = {{"id", "a"}, {"path", "p"}, {"rootDir", "r"}, {"width", 42}, {"size", -2}};
  EXPECT_EQ(read_job_file(value).error(), "invalid value: integer `-2`, expected u64");
  value["size"] = 10;
  ASSERT_TRUE(read_job_file(value).ok());
  EXPECT_EQ(read_job_file(value)->width, 42u);
}

// A short array leaves its trailing fields at zero: the four-element form sets only size.
TEST(JobFileRead, ArrayForm) {
  struct Case {
    const char* text;
    JobFile expected;
  };
  const Case cases[] = {
      {R"(["id1","/x.png",""])", {"id1", "/x.png", "", 0, 0, 0}},
      {R"(["id1","/x.png","/",10])", {"id1", "/x.png", "/", 10, 0, 0}},
      {R"(["id1","/x.png","/",10,20,30])", {"id1", "/x.png", "/", 10, 20, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Result<JobFile> file = read_job_file(json::parse(c.text));
    ASSERT_TRUE(file.ok()) << file.error();
    EXPECT_EQ(*file, c.expected);
  }
}

// A member sequence can carry one key twice, which a parsed json object cannot; a repeated known
// field fails and names that field.
TEST(JobFileRead, DuplicateFieldFromAMemberSource) {
  const std::vector<JsonMember> members = {
      {"id", "a"}, {"path", "p"}, {"rootDir", "r"}, {"path", "q"}};
  EXPECT_EQ(read_job_file_members(members).error(), "duplicate field `path`");
  // Unknown keys may repeat freely.
  const std::vector<JsonMember> extra = {
      {"x", 1}, {"id", "a"}, {"x", 2}, {"path", "p"}, {"rootDir", "r"}};
  ASSERT_TRUE(read_job_file_members(extra).ok());
  // Members are visited in the order given.
  const std::vector<JsonMember> ordered = {{"width", "w"}, {"id", 1}};
  // Width comes before id in this list, so its bad string is reported and the integer id is never
  // reached. A parsed object would instead be visited in byte order of its keys.
  EXPECT_EQ(read_job_file_members(ordered).error(), R"(invalid type: string "w", expected u32)");
}

// Lookup is case-sensitive: "rootdir" and "ID" match no field.
TEST(JobFileRead, FieldFromKeyIsExact) {
  EXPECT_EQ(job_file_field_from_key("rootDir"), JobFileField::RootDir);
  EXPECT_EQ(job_file_field_from_key("height"), JobFileField::Height);
  EXPECT_EQ(job_file_field_from_key("rootdir"), std::nullopt);
  EXPECT_EQ(job_file_field_from_key("ID"), std::nullopt);
}

// A list must be a JSON array, and each element may use either the object or the array form. The
// second element's missing rootDir is reported, and the malformed third element ["x"] is never
// read.
TEST(JobFileList, ReadsEveryElementOrTheFirstFailure) {
  EXPECT_EQ(list_error(R"({"id":"a"})"), "invalid type: map, expected a sequence");
  EXPECT_EQ(list_error(R"(null)"), "invalid type: null, expected a sequence");
  EXPECT_EQ(list_error(R"([{"id":"a","path":"p","rootDir":"r"},{"id":"b","path":"p"},["x"]])"),
            "missing field `rootDir`");
  const Result<std::vector<JobFile>> empty = read_job_file_list(json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  const Result<std::vector<JobFile>> two = read_job_file_list(
      json::parse(R"([{"id":"a","path":"p","rootDir":"r"},["a","q","",1,2,3]])"));
  ASSERT_TRUE(two.ok()) << two.error();
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1], (JobFile{"a", "q", "", 1, 2, 3}));
}

// "kind" is no field, and null counts as absent for every field, so all three inputs give a
// default ConfirmPayload with every optional empty.
TEST(ConfirmPayloadRead, EmptyOrAllNullGivesEveryFieldAbsent) {
  for (const char* text :
       {"{}", R"({"kind":"warning"})",
        R"({"title":null,"message":null,"detail":null,"type":null,"buttons":null})"}) {
    SCOPED_TRACE(text);
    const Result<ConfirmPayload> payload = read_confirm_payload(json::parse(text));
    ASSERT_TRUE(payload.ok()) << payload.error();
    EXPECT_EQ(*payload, ConfirmPayload{});
  }
}

// Non-ASCII text is kept as given, and every button is kept, including a third one.
TEST(ConfirmPayloadRead, FieldsAndButtons) {
  const Result<ConfirmPayload> payload = read_confirm_payload(json::parse(
      R"({"title":"标题","message":"m","detail":"d","type":"warning","buttons":["是","否","多余"]})"));
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(payload->title, "标题");
  EXPECT_EQ(payload->message, "m");
  EXPECT_EQ(payload->detail, "d");
  EXPECT_EQ(payload->type, "warning");
  EXPECT_EQ(payload->buttons, (std::vector<std::string>{"是", "否", "多余"}));

  // An empty array is not the same as an absent one: buttons holds a value, and that value is an
  // empty list.
  const Result<ConfirmPayload> empty_buttons =
      read_confirm_payload(json::parse(R"({"buttons":[]})"));
  ASSERT_TRUE(empty_buttons.ok());
  ASSERT_TRUE(empty_buttons->buttons.has_value());
  EXPECT_TRUE(empty_buttons->buttons->empty());
}

// Positions map onto the record's fields in the order of the aggregate below, and a null leaves
// its field empty.
TEST(ConfirmPayloadRead, ArrayForm) {
  const Result<ConfirmPayload> payload =
      read_confirm_payload(json::parse(R"([null,"text",null,"error",null])"));
  ASSERT_TRUE(payload.ok()) << payload.error();
  EXPECT_EQ(*payload, (ConfirmPayload{std::nullopt, "text", std::nullopt, "error", std::nullopt}));
}

// Unlike JobFile, all five array elements are required and six is too many. The element [1,null]
// fails on its first element's type before its length is judged.
TEST(ConfirmPayloadRead, ErrorTexts) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {R"({"buttons":["a",2]})", "invalid type: integer `2`, expected a string"},
      {R"({"buttons":"ok"})", R"(invalid type: string "ok", expected a sequence)"},
      {R"({"title":5})", "invalid type: integer `5`, expected a string"},
      {R"({"type":false})", "invalid type: boolean `false`, expected a string"},
      {R"("hello")", R"(invalid type: string "hello", expected struct ConfirmPayload)"},
      {R"(3.5)", "invalid type: floating point `3.5`, expected struct ConfirmPayload"},
      {R"(null)", "invalid type: null, expected struct ConfirmPayload"},
      {R"([null,null,null,null])",
       "invalid length 4, expected struct ConfirmPayload with 5 elements"},
      {R"([])", "invalid length 0, expected struct ConfirmPayload with 5 elements"},
      {R"([null,null,null,null,null,null])", "invalid length 6, expected fewer elements in array"},
      {R"([1,null])", "invalid type: integer `1`, expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(payload_error(c.text), c.error);
  }
}

// A second title counts as a repeat even when its value is null.
TEST(ConfirmPayloadRead, DuplicateFieldFromAMemberSource) {
  const std::vector<JsonMember> members = {{"title", "a"}, {"title", nullptr}};
  EXPECT_EQ(read_confirm_payload_members(members).error(), "duplicate field `title`");
  EXPECT_EQ(confirm_payload_field_from_key("buttons"), ConfirmPayloadField::Buttons);
  EXPECT_EQ(confirm_payload_field_from_key("kind"), std::nullopt);
}

// The byte 0xFF is not valid UTF-8. When the string is quoted in the error text, that byte becomes
// U+FFFD, encoded as EF BF BD, rather than making the read throw.
TEST(ArgumentErrors, InvalidUtf8InAnUnexpectedTextDoesNotThrow) {
  const json odd = std::string("a\xff");
  EXPECT_EQ(read_job_file(odd).error(),
            "invalid type: string \"a\xEF\xBF\xBD\", expected struct JobFile");
}

}  // namespace
}  // namespace kel
