/*
 * Checks how job options are read from JSON, normalised and written back. parse_job_options turns
 * any JSON value into a JobOptions and falls back to defaults member by member.
 * normalized_job_options re-reads a stored value and keeps members it does not know.
 * job_options_to_json writes a record as it is, with its keys sorted. Most tests pass text through
 * parse_text and compare one field at a time through small accessors, so one table can cover
 * clamping, rounding, exact string choices and cutting by code point. The round-trip tests tie the
 * writer to the reader: what is written must parse back to the same record.
 */
#include "engine/job_options.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kel {
namespace {

using nlohmann::json;

// The text goes through nlohmann's own parser first, so every case must be valid JSON;
// parse_job_options only ever sees a parsed value.
JobOptions parse_text(const std::string& text) {
  return parse_job_options(json::parse(text));
}

// Builds long strings for the length limits; count copies of unit are joined, and a count of zero
// or less gives an empty string.
std::string repeat(const std::string& unit, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += unit;
  return out;
}

// Pins every default. The parse tests rely on these values, such as quality 78, targetKB 200 and
// percent 100.0, whenever they expect a rejected input to leave a member unchanged.
TEST(JobOptionsDefaults, HoldTheDocumentedValues) {
  const JobOptions o = default_job_options();
  EXPECT_EQ(o.outputFormat, "auto");
  EXPECT_EQ(o.qualityMode, "quality");
  EXPECT_EQ(o.quality, 78);
  EXPECT_EQ(o.targetKB, 200u);
  EXPECT_FALSE(o.lossless);
  EXPECT_FALSE(o.keepMetadata);
  EXPECT_TRUE(o.onlyIfSmaller);
  EXPECT_EQ(o.concurrency, 0u);
  EXPECT_FALSE(o.resize.enabled);
  EXPECT_EQ(o.resize.mode, "longest");
  EXPECT_EQ(o.resize.percent, 100.0);
  EXPECT_EQ(o.resize.longest, 1920u);
  EXPECT_EQ(o.resize.width, 1920u);
  EXPECT_EQ(o.resize.height, 1080u);
  EXPECT_TRUE(o.resize.lockAspect);
  EXPECT_TRUE(o.resize.noUpscale);
  EXPECT_EQ(o.output.mode, "custom");
  EXPECT_EQ(o.output.dir, "");
  EXPECT_EQ(o.output.suffix, "_min");
  EXPECT_EQ(o.output.template_, "{name}{suffix}");
  EXPECT_EQ(o.output.conflict, "rename");
  EXPECT_TRUE(o.output.keepStructure);
}

// Every non-object value at the top level gives the full defaults, and so does an empty object.
// The discarded and binary values cannot come from text, so they are built directly.
TEST(JobOptionsParse, AnythingButAnObjectGivesTheDefaults) {
  for (const char* text : {"null", "[]", "[1,2]", "5", "-1.5", "\"quality\"", "true", "{}"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse_text(text), default_job_options());
  }
  EXPECT_EQ(parse_job_options(json(json::value_t::discarded)), default_job_options());
  EXPECT_EQ(parse_job_options(json::binary({1, 2, 3})), default_job_options());
}

// A sub-record of the wrong type is replaced by its own defaults while its siblings are still
// read. For example, resize 5 gives ResizeOptions{}, yet quality 50 and the output suffix are
// kept.
TEST(JobOptionsParse, MistypedSubRecordLeavesOnlyThatRecordAtItsDefaults) {
  const JobOptions a = parse_text(R"({"resize": 5, "quality": 50, "output": {"suffix": "_s"}})");
  EXPECT_EQ(a.resize, ResizeOptions{});
  EXPECT_EQ(a.quality, 50);
  EXPECT_EQ(a.output.suffix, "_s");

  const JobOptions b =
      parse_text(R"({"output": [], "resize": {"enabled": true}, "lossless": true})");
  EXPECT_EQ(b.output, OutputOptions{});
  EXPECT_TRUE(b.resize.enabled);
  EXPECT_TRUE(b.lossless);

  // null and a string in place of both sub-records, with nothing else set, give a record equal to
  // the defaults.
  EXPECT_EQ(parse_text(R"({"resize": null, "output": "x"})"), default_job_options());
}

using Field = double (*)(const JobOptions&);
// Each accessor widens its field to double, so one table with a single expected column can check
// both integer and fractional fields.
double quality(const JobOptions& o) {
  return o.quality;
}
double target_kb(const JobOptions& o) {
  return o.targetKB;
}
double concurrency(const JobOptions& o) {
  return o.concurrency;
}
double percent(const JobOptions& o) {
  return o.resize.percent;
}
double longest(const JobOptions& o) {
  return o.resize.longest;
}
double width(const JobOptions& o) {
  return o.resize.width;
}
double height(const JobOptions& o) {
  return o.resize.height;
}

// The table shows these ranges: quality 1..100, targetKB 5..200000, percent 1..400 kept as a
// fraction, longest, width and height 16..20000, and concurrency 0..16. Integer fields round half
// away from zero: 55.5 gives 56, 2.5 gives 3, 78.49 gives 78 and -0.4 gives 0. A value that is not
// a number leaves the default, so the string "90" keeps quality at 78. A key spelled with other
// case, such as targetKb, is not read at all.
TEST(JobOptionsParse, NumbersAreClampedAndRoundedHalfAwayFromZero) {
  struct Case {
    const char* text;
    Field field;
    double expected;
  };
  const Case cases[] = {
      {R"({"quality": 0})", quality, 1},
      {R"({"quality": 250})", quality, 100},
      {R"({"quality": 55.5})", quality, 56},
      {R"({"quality": 78.49})", quality, 78},
      {R"({"quality": 1.5})", quality, 2},
      {R"({"quality": -40})", quality, 1},
      {R"({"quality": 1e300})", quality, 100},
      {R"({"quality": "90"})", quality, 78},
      {R"({"quality": null})", quality, 78},
      {R"({"quality": true})", quality, 78},
      {R"({"quality": [90]})", quality, 78},
      {R"({"quality": 18446744073709551615})", quality, 100},
      {R"({"targetKB": 4})", target_kb, 5},
      {R"({"targetKB": 1e9})", target_kb, 200000},
      {R"({"targetKB": 12.5})", target_kb, 13},
      {R"({"targetKB": 199999.5})", target_kb, 200000},
      {R"({"targetKb": 500})", target_kb, 200},
      {R"({"resize": {"percent": 0.25}})", percent, 1.0},
      {R"({"resize": {"percent": 33.3}})", percent, 33.3},
      {R"({"resize": {"percent": 1000}})", percent, 400.0},
      {R"({"resize": {"percent": 12.75}})", percent, 12.75},
      {R"({"resize": {"percent": "50"}})", percent, 100.0},
      {R"({"resize": {"longest": 10}})", longest, 16},
      {R"({"resize": {"longest": 1919.5}})", longest, 1920},
      {R"({"resize": {"width": 25000}})", width, 20000},
      {R"({"resize": {"height": -5}})", height, 16},
      {R"({"resize": {"height": 719.49}})", height, 719},
      {R"({"concurrency": -3})", concurrency, 0},
      {R"({"concurrency": 16.4})", concurrency, 16},
      {R"({"concurrency": 2.5})", concurrency, 3},
      {R"({"concurrency": 100})", concurrency, 16},
      {R"({"concurrency": -0.4})", concurrency, 0},
  };
  // SCOPED_TRACE prints the failing JSON text, since the same field appears in many rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.field(parse_text(c.text)), c.expected);
  }
}

// NaN and the infinities cannot be written in JSON text, so the value is built in code. A
// non-finite number gives the field's default rather than being clamped: -infinity for percent
// gives 100.0, not the lower bound 1.0.
TEST(JobOptionsParse, NonFiniteNumbersGiveTheDefault) {
  json value = {{"quality", std::numeric_limits<double>::quiet_NaN()},
                {"targetKB", std::numeric_limits<double>::infinity()},
                {"resize", {{"percent", -std::numeric_limits<double>::infinity()}}}};
  const JobOptions o = parse_job_options(value);
  EXPECT_EQ(o.quality, 78);
  EXPECT_EQ(o.targetKB, 200u);
  EXPECT_EQ(o.resize.percent, 100.0);
}

// A string choice is taken only when its bytes match a known value exactly. Different case, a
// spelling such as jpg, or a leading space falls back to the default, and so does a non-string.
TEST(JobOptionsParse, ChoicesMatchByteForByte) {
  struct Case {
    const char* text;
    // A pointer to a string member lets one table check several top-level choices.
    std::string JobOptions::*field;
    const char* expected;
  };
  const Case top[] = {
      {R"({"outputFormat": "webp"})", &JobOptions::outputFormat, "webp"},
      {R"({"outputFormat": "JPEG"})", &JobOptions::outputFormat, "auto"},
      {R"({"outputFormat": "jpg"})", &JobOptions::outputFormat, "auto"},
      {R"({"outputFormat": " png"})", &JobOptions::outputFormat, "auto"},
      {R"({"outputFormat": 1})", &JobOptions::outputFormat, "auto"},
      {R"({"qualityMode": "target"})", &JobOptions::qualityMode, "target"},
      {R"({"qualityMode": "Target"})", &JobOptions::qualityMode, "quality"},
  };
  for (const Case& c : top) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_text(c.text).*c.field, c.expected);
  }
  // The nested choices follow the same rule: mode fit and conflict Skip fall back, while exact,
  // skip, overwrite and same are kept.
  EXPECT_EQ(parse_text(R"({"resize": {"mode": "fit"}})").resize.mode, "longest");
  EXPECT_EQ(parse_text(R"({"resize": {"mode": "exact"}})").resize.mode, "exact");
  EXPECT_EQ(parse_text(R"({"output": {"conflict": "Skip"}})").output.conflict, "rename");
  EXPECT_EQ(parse_text(R"({"output": {"conflict": "skip"}})").output.conflict, "skip");
  EXPECT_EQ(parse_text(R"({"output": {"conflict": "overwrite"}})").output.conflict, "overwrite");
  EXPECT_EQ(parse_text(R"({"output": {"mode": "same"}})").output.mode, "same");
  EXPECT_EQ(parse_text(R"({"output": {"mode": "other"}})").output.mode, "custom");
}

// A switch changes only on a JSON true or false. The values 1, 0, null and strings each leave the
// switch at its own default, whether that is false (lossless) or true (lockAspect, onlyIfSmaller,
// keepStructure).
TEST(JobOptionsParse, SwitchesTakeOnlyJsonBooleans) {
  EXPECT_FALSE(parse_text(R"({"lossless": 1})").lossless);
  EXPECT_FALSE(parse_text(R"({"lossless": null})").lossless);
  EXPECT_FALSE(parse_text(R"({"lossless": "true"})").lossless);
  EXPECT_TRUE(parse_text(R"({"lossless": true})").lossless);
  EXPECT_TRUE(parse_text(R"({"resize": {"lockAspect": null}})").resize.lockAspect);
  EXPECT_FALSE(parse_text(R"({"resize": {"lockAspect": false}})").resize.lockAspect);
  EXPECT_TRUE(parse_text(R"({"onlyIfSmaller": 0})").onlyIfSmaller);
  EXPECT_FALSE(parse_text(R"({"onlyIfSmaller": false})").onlyIfSmaller);
  EXPECT_TRUE(parse_text(R"({"keepMetadata": true})").keepMetadata);
  EXPECT_FALSE(parse_text(R"({"output": {"keepStructure": false}})").output.keepStructure);
  EXPECT_TRUE(parse_text(R"({"output": {"keepStructure": "no"}})").output.keepStructure);
  EXPECT_FALSE(parse_text(R"({"resize": {"noUpscale": false}})").resize.noUpscale);
  EXPECT_TRUE(parse_text(R"({"resize": {"enabled": true}})").resize.enabled);
}

// The template is cut to 120 code points and the suffix to 40, counted in code points so that a
// multi-byte character is never split. For example, 121 three-byte characters keep 120 of them,
// which is 360 bytes. An empty template falls back to its default, while an empty suffix is kept.
// Whitespace is kept as written. dir has no length cut here, even at 5000 bytes, but a zero byte
// anywhere in it empties it.
TEST(JobOptionsParse, OutputTextsAreCutByCodePoints) {
  const std::string han = "图";  // three bytes in UTF-8
  struct Case {
    json output;
    std::string suffix;
    std::string templ;
    std::string dir;
  };
  const Case cases[] = {
      {{{"template", ""}}, "_min", "{name}{suffix}", ""},
      {{{"template", repeat("a", 150)}}, "_min", repeat("a", 120), ""},
      {{{"template", repeat(han, 120)}}, "_min", repeat(han, 120), ""},
      {{{"template", repeat(han, 121)}}, "_min", repeat(han, 120), ""},
      {{{"template", "   "}}, "_min", "   ", ""},
      {{{"template", 3}}, "_min", "{name}{suffix}", ""},
      {{{"suffix", ""}}, "", "{name}{suffix}", ""},
      {{{"suffix", repeat("b", 50)}}, repeat("b", 40), "{name}{suffix}", ""},
      {{{"suffix", repeat(han, 41)}}, repeat(han, 40), "{name}{suffix}", ""},
      {{{"suffix", 7}}, "_min", "{name}{suffix}", ""},
      {{{"dir", 3}}, "_min", "{name}{suffix}", ""},
      {{{"dir", "  /tmp/out  "}}, "_min", "{name}{suffix}", "  /tmp/out  "},
      {{{"dir", repeat("d", 5000)}}, "_min", "{name}{suffix}", repeat("d", 5000)},
      // No folder: every system call would stop at the zero byte.
      {{{"dir", std::string("/out\0/x", 7)}}, "_min", "{name}{suffix}", ""},
      {{{"dir", std::string("/out\0", 5)}}, "_min", "{name}{suffix}", ""},
  };
  // Each case wraps only an output record in a job object, so every other member stays at its
  // default.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output.dump());
    const OutputOptions o = parse_job_options(json{{"output", c.output}}).output;
    EXPECT_EQ(o.suffix, c.suffix);
    EXPECT_EQ(o.template_, c.templ);
    EXPECT_EQ(o.dir, c.dir);
  }
}

// Every member is set to a value other than its default, so a member read into the wrong field
// would show. The unknown extra member is ignored.
TEST(JobOptionsParse, EveryMemberIsReadOnItsOwn) {
  const JobOptions o = parse_text(R"({
    "outputFormat": "avif", "qualityMode": "target", "quality": 90, "targetKB": 512,
    "lossless": true, "keepMetadata": true, "onlyIfSmaller": false, "concurrency": 4,
    "resize": {"enabled": true, "mode": "percent", "percent": 50, "longest": 800,
               "width": 640, "height": 480, "lockAspect": false, "noUpscale": false},
    "output": {"mode": "same", "dir": "/out", "suffix": "-x", "template": "{index}",
               "conflict": "skip", "keepStructure": false},
    "extra": {"ignored": true}})");
  EXPECT_EQ(o.outputFormat, "avif");
  EXPECT_EQ(o.qualityMode, "target");
  EXPECT_EQ(o.quality, 90);
  EXPECT_EQ(o.targetKB, 512u);
  EXPECT_TRUE(o.lossless);
  EXPECT_TRUE(o.keepMetadata);
  EXPECT_FALSE(o.onlyIfSmaller);
  EXPECT_EQ(o.concurrency, 4u);
  // The aggregate follows the member order enabled, mode, percent, longest, width, height,
  // lockAspect, noUpscale.
  EXPECT_EQ(o.resize, (ResizeOptions{true, "percent", 50.0, 800, 640, 480, false, false}));
  EXPECT_EQ(o.output, (OutputOptions{"same", "/out", "-x", "{index}", "skip", false}));
}

// Known members are re-read through the parser and written back. So quality "high", lossless 1,
// the resize enabled "yes", mode 7, an integer dir and an empty template all fall back, and
// concurrency 40 clamps to 16. Members the parser does not know, at the top or inside a
// sub-record, are copied through untouched. A non-object gives exactly the defaults' JSON.
TEST(JobOptionsNormalizedJson, KnownMembersAreNormalisedAndOthersKept) {
  const json stored = json::parse(R"({
    "quality": "high", "concurrency": 40, "future": [1], "lossless": 1,
    "resize": {"enabled": "yes", "mode": 7, "percent": 33.3, "note": "kept"},
    "output": {"dir": 12345, "template": "", "next": {"a": 1}}})");
  // The expected value starts from the written defaults, and only the members that survive
  // normalising are patched in.
  json expected = job_options_to_json(default_job_options());
  expected["concurrency"] = 16;
  expected["future"] = {1};
  expected["resize"]["percent"] = 33.3;
  expected["resize"]["note"] = "kept";
  expected["output"]["next"] = {{"a", 1}};
  EXPECT_EQ(normalized_job_options(stored), expected);
  for (const char* text : {"null", "[]", "5", "\"x\""}) {
    EXPECT_EQ(normalized_job_options(json::parse(text)), job_options_to_json(default_job_options()))
        << text;
  }
}

// Whatever the panel lets a user choose comes back as it was chosen, numbers of either kind.
TEST(JobOptionsNormalizedJson, AValidChoiceComesBackUnchanged) {
  const std::string han = "图";
  const json choices[] = {
      {{"quality", 1}, {"qualityMode", "target"}, {"targetKB", 5}, {"concurrency", 2}},
      {{"quality", 100}, {"targetKB", 200000}, {"concurrency", 16}, {"outputFormat", "avif"}},
      {{"quality", 45}, {"lossless", true}, {"keepMetadata", true}, {"onlyIfSmaller", false}},
      {{"resize",
        {{"enabled", true},
         {"mode", "percent"},
         {"percent", 33.3},
         {"longest", 16},
         {"width", 20000}}}},
      {{"resize", {{"enabled", true}, {"mode", "exact"}, {"percent", 50}, {"lockAspect", false}}}},
      {{"resize", {{"mode", "height"}, {"percent", 400}, {"height", 777}, {"noUpscale", false}}}},
      {{"output",
        {{"mode", "same"},
         {"dir", "  /照片/输出 "},
         {"suffix", ""},
         {"template", repeat(han, 120)}}}},
      {{"output",
        {{"dir", "/" + repeat("d", 4000)},
         {"suffix", repeat(han, 40)},
         {"conflict", "skip"},
         {"keepStructure", false}}}},
      {{"output", {{"template", "   "}, {"conflict", "overwrite"}}}, {"concurrency", 8}},
  };
  // Each choice is merged into the full written defaults, so the stored value is a complete
  // record. Normalising it must then return the same JSON.
  for (const json& choice : choices) {
    json stored = job_options_to_json(default_job_options());
    stored.merge_patch(choice);
    EXPECT_EQ(normalized_job_options(stored), stored) << choice.dump();
  }
}

// The keys come out sorted because nlohmann::json keeps object members in a std::map by default.
// percent is dumped as 100.0 because it is stored as a floating-point number.
TEST(JobOptionsJson, KeysComeOutInByteOrder) {
  const std::string text = job_options_to_json(default_job_options()).dump();
  EXPECT_EQ(text, R"({"concurrency":0,"keepMetadata":false,"lossless":false,"onlyIfSmaller":true,)"
                  R"("output":{"conflict":"rename","dir":"","keepStructure":true,"mode":"custom",)"
                  R"("suffix":"_min","template":"{name}{suffix}"},"outputFormat":"auto",)"
                  R"("quality":78,"qualityMode":"quality","resize":{"enabled":false,"height":1080,)"
                  R"("lockAspect":true,"longest":1920,"mode":"longest","noUpscale":true,)"
                  R"("percent":100.0,"width":1920},"targetKB":200})");
}

// The sub-record writers must produce exactly the objects the full writer embeds, so either can be
// used on its own.
TEST(JobOptionsJson, IntegersAreJsonIntegersAndPercentAFraction) {
  const json value = job_options_to_json(default_job_options());
  EXPECT_TRUE(value["quality"].is_number_integer());
  EXPECT_TRUE(value["targetKB"].is_number_integer());
  EXPECT_TRUE(value["concurrency"].is_number_integer());
  EXPECT_TRUE(value["resize"]["longest"].is_number_integer());
  EXPECT_TRUE(value["resize"]["percent"].is_number_float());
  EXPECT_EQ(resize_options_to_json(ResizeOptions{}), value["resize"]);
  EXPECT_EQ(output_options_to_json(OutputOptions{}), value["output"]);
}

// changed sits on the range edges (quality 1, targetKB 200000, concurrency 16, longest 16, width
// 20000) and holds a non-ASCII dir. A clamp that is off by one, or a string that loses bytes,
// would break the equality.
TEST(JobOptionsJson, RoundTripsThroughText) {
  JobOptions changed;
  changed.outputFormat = "tiff";
  changed.quality = 1;
  changed.targetKB = 200000;
  changed.concurrency = 16;
  changed.resize = {true, "exact", 33.3, 16, 20000, 777, false, false};
  changed.output = {"same", "/照片/输出", "", "{date}-{width}x{height}", "overwrite", false};
  for (const JobOptions& options : {default_job_options(), changed}) {
    const std::string text = job_options_to_json(options).dump();
    EXPECT_EQ(parse_job_options(json::parse(text)), options) << text;
  }
}

// The writer clamps nothing: out-of-range values are written as given, and they are only brought
// into range when parse_job_options reads them back.
TEST(JobOptionsJson, WritesTheRecordUnclamped) {
  JobOptions odd;
  odd.quality = 0;
  odd.concurrency = 99;
  odd.resize.percent = 1000.0;
  const json value = job_options_to_json(odd);
  EXPECT_EQ(value["quality"], 0);
  EXPECT_EQ(value["concurrency"], 99);
  EXPECT_EQ(value["resize"]["percent"], 1000.0);
}

}  // namespace
}  // namespace kel
