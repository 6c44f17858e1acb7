#pragma once
// What a check for a newer edition found, and the download address it leaves for `open_update`.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/update_reply.hpp"

namespace kel {

inline constexpr std::int64_t kCurrentEditionNumber = 106;

struct UpdateInfo {
  bool ok = false;
  bool hasUpdate = false;
  std::string message;
  std::string editionName;
  std::int64_t editionNumber = 0;
  std::string describe;
  bool editionForce = false;
  std::int64_t currentNumber = kCurrentEditionNumber;
  std::string versionName;

  bool operator==(const UpdateInfo&) const = default;
};

namespace update_msg {
inline constexpr std::string_view kBadServiceAddress = "检查更新地址无效";
inline constexpr std::string_view kNoConnection = "无法连接更新服务器";
inline constexpr std::string_view kUnreadableReply = "更新信息无法解析";
inline constexpr std::string_view kCheckFailed = "检查更新失败";
inline constexpr std::string_view kFound = "发现新版本";
inline constexpr std::string_view kFoundUnusable = "发现新版本，但下载地址不可用";
inline constexpr std::string_view kUpToDate = "当前已是最新版本";
inline constexpr std::string_view kClientPrefix = "更新检查 HTTP 客户端";
}  // namespace update_msg

// For a reply that was read; remembers the download address of a usable newer edition and
// clears it otherwise.
UpdateInfo build_update_info(std::string_view version, const Envelope& envelope);
// Both carry no edition data.
UpdateInfo update_info_from_server_error(std::string_view version, std::string_view message);
UpdateInfo update_info_with_message(std::string_view version, bool ok, std::string_view message);

// Compact JSON, members in declaration order; invalid UTF-8 comes out as U+FFFD.
std::string write_update_info(const UpdateInfo& info);

// An absolute https address with a host and no user name or password.
bool is_usable_download_url(std::string_view text);

// The process-wide address behind its own lock.
void remember_download_url(std::string_view text);
std::string remembered_download_url();

}  // namespace kel
