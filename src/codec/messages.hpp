#pragma once
// Every failure the user sees is one of these messages, or "处理失败：" with the failure's own
// text.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/io_error.hpp"

namespace kel {

namespace msg {
inline constexpr std::string_view kUnrecognized = "无法识别图片格式";
inline constexpr std::string_view kNotFound = "文件不存在或已被移动";
inline constexpr std::string_view kPermission = "没有读写权限";
inline constexpr std::string_view kDamaged = "图片已损坏或格式不完整";
inline constexpr std::string_view kFailed = "处理失败";
inline constexpr std::string_view kFailedPrefix = "处理失败：";
inline constexpr std::string_view kCorruptImage = "无法识别图片（文件可能已损坏）";
inline constexpr std::string_view kTooLarge = "图片尺寸过大，超过处理上限";
// An SVG whose parsing or drawing ran into the renderer's limits.
inline constexpr std::string_view kSvgTakesTooLong = "处理失败：SVG 图片过于复杂，绘制耗时过长";
inline constexpr std::string_view kSvgNeedsTooMuchMemory =
    "处理失败：SVG 图片过于复杂，绘制所需内存过多";
// A path that cannot travel as text to the window and back (names are bytes on Linux).
inline constexpr std::string_view kPathNotUtf8 =
    "无法处理：路径含有非 UTF-8 编码的字符，请重命名后重试";
// A format that is recognised but has no decoder here (AVIF among them).
inline constexpr std::string_view kNoDecoder = "处理失败：无法识别图片格式";
}  // namespace msg

inline constexpr std::size_t FAILURE_DETAIL_LIMIT = 120;

std::string humanize_error(std::string_view text);
std::string io_error_message(const IoError& error);
std::string humanize_quantizer_error(int code);

}  // namespace kel
