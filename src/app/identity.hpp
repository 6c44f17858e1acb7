#pragma once
// The product's identity, fixed when the program is built.
#include <string_view>

namespace kel::identity {

inline constexpr std::string_view kProductName = "Kelvanto";
inline constexpr std::string_view kVersion = "1.0.6";
// Names the per-user configuration folder that holds settings.json.
inline constexpr std::string_view kIdentifier = "cn.marlowtek.kelvanto";
inline constexpr std::string_view kPackageName = "kelvanto";
inline constexpr std::string_view kAuthors = "qorin";
inline constexpr std::string_view kDescription = "Kelvanto 墨简 - 跨平台批量图片压缩与格式转换工具";

// The operating system this build runs on, as `app_info` reports it and the update service
// expects it in `version_type`.
#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

}  // namespace kel::identity
