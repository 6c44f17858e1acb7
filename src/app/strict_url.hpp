#pragma once
// A strict parser for absolute URLs. Texts with a backslash, a control or space character, an
// invalid UTF-8 sequence or an ambiguous host are refused rather than repaired, so what a caller
// checks (scheme, host, user name) is exactly what the opened address means. The normalised text
// (`href`) is what gets opened or requested.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

struct Url {
  std::string scheme;          // lower case
  bool has_authority = false;  // "//" followed the scheme
  std::string username;
  std::optional<std::string> password;  // absent when missing or empty
  std::optional<std::string> host;      // lower case; absent when empty
  std::optional<std::uint16_t> port;    // absent when missing or the scheme's default
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The normalised text: scheme and host in lower case, an empty http(s) path written as "/",
  // dot segments resolved, a default port left out, unsafe characters percent-encoded.
  std::string href() const;
  // The same without the fragment: what an HTTP request sends.
  std::string href_without_fragment() const;
};

std::optional<Url> parse_url(std::string_view text);

// application/x-www-form-urlencoded: "a=b&c=d", space as "+", other bytes outside
// A-Z a-z 0-9 * - . _ as %XX.
std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace kel
