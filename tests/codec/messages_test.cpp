/*
 * Pins the mapping from raw error text, I/O errors and quantizer codes to the short messages shown
 * to users. humanize_error trims whitespace and keeps texts that are already final messages. It
 * maps texts holding known keywords or exact os error codes to fixed messages. Otherwise it puts
 * the fallback prefix before the trimmed text, cut to 120 characters, with invalid UTF-8 replaced.
 */
#include "codec/messages.hpp"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

namespace kel {
namespace {

struct HumanizeCase {
  std::string input;
  std::string expected;
};

class HumanizeErrorTest : public ::testing::TestWithParam<HumanizeCase> {};

TEST_P(HumanizeErrorTest, MapsToMessage) {
  EXPECT_EQ(humanize_error(GetParam().input), GetParam().expected);
}

// Keywords match regardless of case and anywhere in the text. Trimming covers U+3000 and U+00A0 as
// well as ASCII whitespace, and text that trims to nothing gives the bare fallback. A text equal
// to a known message, or already starting with the fallback prefix, comes back unchanged, while a
// mere prefix of a known message gets the fallback prefix. When a format keyword and an os error
// phrase appear together, the format message wins. Near misses such as an unexpected end of file
// also get the prefix.
INSTANTIATE_TEST_SUITE_P(
    Table, HumanizeErrorTest,
    ::testing::Values(
        HumanizeCase{"", "处理失败"}, HumanizeCase{" \t\n", "处理失败"},
        HumanizeCase{"\u3000\u00a0", "处理失败"},
        HumanizeCase{"  无法识别图片格式  ", "无法识别图片格式"},
        HumanizeCase{"处理失败", "处理失败"}, HumanizeCase{"处理失败：xyz", "处理失败：xyz"},
        HumanizeCase{"文件不存在", "文件不存在"}, HumanizeCase{"文件", "处理失败：文件"},
        HumanizeCase{"Format UNSUPPORTED here", "无法识别图片格式"},
        HumanizeCase{"Unsupported", "无法识别图片格式"},
        HumanizeCase{"unrecognized thing", "无法识别图片格式"},
        HumanizeCase{"No such file or directory (os error 2)", "文件不存在或已被移动"},
        HumanizeCase{"entity not found", "文件不存在或已被移动"},
        HumanizeCase{"Permission denied (os error 13)", "没有读写权限"},
        HumanizeCase{"Operation not permitted (os error 1)", "没有读写权限"},
        HumanizeCase{"unsupported and os error 2", "无法识别图片格式"},
        HumanizeCase{"Premature end of JPEG file", "图片已损坏或格式不完整"},
        HumanizeCase{"INVALID data", "图片已损坏或格式不完整"},
        HumanizeCase{"unexpected end of file", "处理失败：unexpected end of file"},
        HumanizeCase{"The image format could not be determined",
                     "处理失败：The image format could not be determined"}));

TEST(HumanizeError, OsErrorKeysMatchTheExactCodeOnly) {
  // errno 21 is EISDIR and 20 ENOTDIR on Linux: neither is a missing file.
  EXPECT_EQ(humanize_error("Is a directory (os error 21)"),
            "处理失败：Is a directory (os error 21)");
  EXPECT_EQ(humanize_error("Not a directory (os error 20)"),
            "处理失败：Not a directory (os error 20)");
  // 112 begins with the permission code 1 but must not match it.
  EXPECT_EQ(humanize_error("Some error (os error 112)"), "处理失败：Some error (os error 112)");
  // 133 must not count as 13, yet the later exact (os error 13) still gives the permission
  // message, so the search goes past the first code.
  EXPECT_EQ(humanize_error("Bad (os error 133) then (os error 13)"), "没有读写权限");
  EXPECT_EQ(humanize_error("x (os error 2)"), "文件不存在或已被移动");
}

// 300 three-byte characters make 900 bytes. The kept text is cut at 120 characters, 360 bytes,
// never in the middle of a character.
TEST(HumanizeError, CutsLongTextsAtCharacters) {
  std::string text;
  for (int i = 0; i < 300; ++i) text += "错";
  // 120 characters of three bytes each.
  EXPECT_EQ(humanize_error(text), std::string("处理失败：") + text.substr(0, 360));
  // Short texts are not cut.
  EXPECT_EQ(humanize_error("short"), "处理失败：short");
}

// Each invalid byte, here 0xFF and 0xFE, becomes its own U+FFFD.
TEST(HumanizeError, InvalidUtf8NeverSurvives) {
  const std::string result = humanize_error(std::string("bad \xff\xfe bytes"));
  EXPECT_EQ(result, "处理失败：bad \uFFFD\uFFFD bytes");
}

// For ENOENT, EACCES and EPERM the error kind picks the message. EISDIR has no such kind and falls
// back to its text, which carries the errno in the (os error N) form. A NotFound kind wins even
// over text that names nothing.
TEST(IoErrorMessage, KindsDecideBeforeText) {
  EXPECT_EQ(io_error_message(io_error_from_errno(ENOENT)), "文件不存在或已被移动");
  EXPECT_EQ(io_error_message(io_error_from_errno(EACCES)), "没有读写权限");
  EXPECT_EQ(io_error_message(io_error_from_errno(EPERM)), "没有读写权限");
  EXPECT_EQ(io_error_message(io_error_from_errno(EISDIR)),
            "处理失败：Is a directory (os error 21)");
  EXPECT_EQ(io_error_message(io_error_with_kind(IoKind::Other, "unexpected end of file")),
            "处理失败：unexpected end of file");
  EXPECT_EQ(io_error_message(io_error_with_kind(IoKind::NotFound, "whatever")),
            "文件不存在或已被移动");
}

// 99 and 104 give their names after the fallback prefix. 105 and 106 give the same messages that
// INVALID data and unsupported text give.
TEST(HumanizeQuantizerError, NamesAndMessages) {
  EXPECT_EQ(humanize_quantizer_error(99), "处理失败：QUALITY_TOO_LOW");
  EXPECT_EQ(humanize_quantizer_error(104), "处理失败：BUFFER_TOO_SMALL");
  EXPECT_EQ(humanize_quantizer_error(105), "图片已损坏或格式不完整");
  EXPECT_EQ(humanize_quantizer_error(106), "无法识别图片格式");
}

}  // namespace
}  // namespace kel
