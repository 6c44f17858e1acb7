#pragma once
// The web hosts that shell_open_external may open: the maker's sites. A build setting: define
// KEL_ALLOWED_HOSTS as a comma-separated list to replace the default.
#include <string_view>

#ifndef KEL_ALLOWED_HOSTS
#define KEL_ALLOWED_HOSTS                                                                     \
  "marlowtek.cn,www.marlowtek.cn,app.marlowtek.cn,kelvanto.cn,www.kelvanto.cn,qorin.dev,www." \
  "qorin.dev"
#endif

namespace kel {

inline constexpr std::string_view kAllowedHosts = KEL_ALLOWED_HOSTS;

// Exact comparison with one of the names in `list` (comma-separated); no wildcards.
constexpr bool is_allowed_host(std::string_view host, std::string_view list = kAllowedHosts) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == host && !host.empty()) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace kel
