/*
 * Parses absolute URLs in one left-to-right pass, splitting off the scheme, the authority, the
 * fragment, the query and the path in turn. Each part is checked or percent-encoded by its own
 * helper, so the Url that parse_url fills is already normalised and href only concatenates it. The
 * host helpers refuse any numeric-looking spelling other than dotted IPv4. parse_port drops a
 * scheme's default port. form_urlencode is separate and shares only the character tests.
 */
#include "app/strict_url.hpp"

#include <charconv>
#include <string_view>

#include "base/text.hpp"

namespace kel {
namespace {

bool is_alpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only these schemes require an authority with a host and get "/" for an empty path. Other schemes
// keep their path as written.
bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http") return 80;
  if (scheme == "https") return 443;
  return std::nullopt;
}

// Non-ASCII bytes and the listed characters become %XX.
std::string percent_encode(std::string_view text, std::string_view also) {
  // Upper-case hex: byte 0xC3 gives "%C3" from its high nibble 0xC and low nibble 0x3.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // '%' is in none of the lists, so an existing "%41" passes through unchanged and nothing is
    // encoded twice.
    if (byte >= 0x80 || also.find(c) != std::string_view::npos) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

constexpr std::string_view kUserinfoEncode = "\"<>`{}@:[]^|";
constexpr std::string_view kPathEncode = "\"<>`{}";
constexpr std::string_view kQueryEncode = "\"<>'";
constexpr std::string_view kFragmentEncode = "\"<>`";

bool has_forbidden_byte(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Space, every byte below it and DEL are refused wherever they appear, as is the backslash.
    if (byte <= 0x20 || byte == 0x7F || c == '\\') return true;
  }
  return !is_valid_utf8(text);
}

// A dotted-decimal IPv4 address without leading zeros.
bool is_dotted_ipv4(std::string_view host) {
  // `parts` counts labels, so "1.2.3" (3) and "1.2.3.4.5" (5) are refused. "1.2.3.4." fails on its
  // empty last part.
  int parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = host.find('.', start);
    const std::string_view part =
        host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty() || part.size() > 3) return false;
    for (char c : part) {
      if (!is_digit(c)) return false;
    }
    // "01" and "010" are refused, while a lone "0" passes.
    if (part.size() > 1 && part[0] == '0') return false;
    int value = 0;
    // At most three digits are parsed, so int cannot overflow. "256" is caught by the next check.
    std::from_chars(part.data(), part.data() + part.size(), value);
    if (value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return parts == 4;
}

// A host whose last label looks like a number is taken by browsers as an IPv4 address in one of
// several spellings (0x7f.1, 2130706433, ...); only the plain dotted form is accepted.
bool ends_in_number(std::string_view host) {
  // A trailing dot is ignored, so "example.1." is judged by its label "1".
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  const std::size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_digit(c);
  if (all_digits) return true;
  // "0x7f" and "0X1F" count as numbers, and so does a bare "0x", since the loop over its empty
  // rest refuses nothing.
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2)) {
      if (!is_hex(c)) return false;
    }
    return true;
  }
  return false;
}

std::optional<std::string> parse_host(std::string_view text) {
  // `text` is never empty here, because parse_url only calls this with a non-empty host.
  if (text.front() == '[') {
    if (text.size() < 3 || text.back() != ']') return std::nullopt;
    const std::string_view inner = text.substr(1, text.size() - 2);
    bool has_colon = false;
    for (char c : inner) {
      if (c == ':') {
        has_colon = true;
      } else if (!is_hex(c) && c != '.') {
        return std::nullopt;
      }
    }
    if (!has_colon) return std::nullopt;
    return ascii_lower(text);
  }
  // Letters, digits and - . _ ~ only, so percent-escapes and non-ASCII host names are refused.
  for (char c : text) {
    if (!is_alpha(c) && !is_digit(c) && c != '-' && c != '.' && c != '_' && c != '~') {
      return std::nullopt;
    }
  }
  std::string host = ascii_lower(text);
  if (ends_in_number(host) && !is_dotted_ipv4(host)) return std::nullopt;
  return host;
}

// False when the text is no port; an empty text is a valid absent port.
bool parse_port(std::string_view text, std::optional<std::uint16_t>& port) {
  port.reset();
  if (text.empty()) return true;
  // "000080" has six characters; removing the zeros leaves "80". "0000000" is all zeros and gives
  // port 0.
  if (text.size() > 5) {
    // Leading zeros are allowed; the value still has to fit.
    const std::size_t first = text.find_first_not_of('0');
    if (first == std::string_view::npos) {
      port = 0;
      return true;
    }
    text.remove_prefix(first);
    if (text.size() > 5) return false;
  }
  unsigned value = 0;
  for (char c : text) {
    // At most five digits reach this loop, so the value stays at or below 99999 before the range
    // check.
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

// "/a/./b/../c" -> "/a/c"; a path never climbs above its root.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  // A last segment of "." or ".." pushes an empty segment so the output ends in a slash. "/a/b/.."
  // gives "/a/", and "/.." gives "/".
  std::size_t start = 1;  // path starts with '/'
  while (true) {
    const std::size_t slash = path.find('/', start);
    const bool last = slash == std::string_view::npos;
    const std::string_view segment =
        path.substr(start, last ? std::string_view::npos : slash - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (segment == ".") {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) break;
    start = slash + 1;
  }
  std::string out;
  for (const std::string_view segment : segments) {
    out += '/';
    out += segment;
  }
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
  // The whole text is screened first, so no later step has to handle controls, spaces, backslashes
  // or broken UTF-8.
  if (text.empty() || has_forbidden_byte(text)) return std::nullopt;

  const std::size_t colon = text.find(':');
  // The scheme must start with a letter, then letters, digits, '+', '-' or '.'. "1http:" and ":x"
  // are refused.
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  Url url;
  url.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);

  const bool special = is_special(url.scheme);
  const bool has_authority = rest.starts_with("//");
  // "http:example.com" and "https:/x" are refused instead of being read as some relative form.
  if (special && !has_authority) return std::nullopt;

  if (has_authority) {
    url.has_authority = true;
    rest.remove_prefix(2);
    // The authority ends at the first '/', '?' or '#', so an '@' in the path or query is never
    // taken as userinfo.
    const std::size_t end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);

    // The last '@' splits the authority. "a@b@host" gives the username "a%40b", since '@' is
    // encoded in userinfo.
    const std::size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      authority.remove_prefix(at + 1);
      const std::size_t split = userinfo.find(':');
      url.username = percent_encode(userinfo.substr(0, split), kUserinfoEncode);
      // A colon with nothing after it, as in "user:@host", leaves the password absent.
      if (split != std::string_view::npos && split + 1 < userinfo.size()) {
        url.password = percent_encode(userinfo.substr(split + 1), kUserinfoEncode);
      }
    }

    std::string_view host_text = authority;
    std::string_view port_text;
    // The port colon is searched after the last ']' so the colons of an IPv6 literal are skipped.
    // "[::1]:8080" splits into "[::1]" and "8080".
    const std::size_t bracket = authority.rfind(']');
    const std::size_t port_colon =
        authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      port_text = authority.substr(port_colon + 1);
    }
    if (host_text.empty()) {
      // An empty host is no host; web addresses need one.
      if (special || !url.username.empty() || url.password || !port_text.empty()) {
        return std::nullopt;
      }
    } else {
      url.host = parse_host(host_text);
      if (!url.host) return std::nullopt;
    }
    std::optional<std::uint16_t> port;
    if (!parse_port(port_text, port)) return std::nullopt;
    if (port && *port != default_port(url.scheme)) url.port = *port;
  }

  // The fragment is cut off before the query, so a '?' after '#' stays in it: "#a?b" gives the
  // fragment "a?b".
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), kFragmentEncode);
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), kQueryEncode);
    rest = rest.substr(0, question);
  }
  if (has_authority && (special || !rest.empty())) {
    url.path = remove_dot_segments(rest.empty() ? std::string_view{"/"} : rest);
    // Dot segments are resolved before encoding, and an escaped "%2e%2e" is not treated as ".."
    // and stays as written.
    url.path = percent_encode(url.path, kPathEncode);
  } else {
    url.path = percent_encode(rest, kPathEncode);
  }
  return url;
}

std::string Url::href_without_fragment() const {
  std::string out = scheme + ':';
  if (has_authority) {
    out += "//";
    if (!username.empty() || password) {
      out += username;
      if (password) out += ':' + *password;
      out += '@';
    }
    if (host) out += *host;
    if (port) out += ':' + std::to_string(*port);
  }
  out += path;
  if (query) out += '?' + *query;
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment) out += '#' + *fragment;
  return out;
}

std::string form_urlencode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view text, std::string& out) {
    for (char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      // "a b&c" becomes "a+b%26c". Pairs are joined with '&' in the given order, and an empty
      // value still gives "key=".
      if (is_alpha(c) || is_digit(c) || c == '*' || c == '-' || c == '.' || c == '_') {
        out += c;
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
      }
    }
  };
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    encode(key, out);
    out += '=';
    encode(value, out);
  }
  return out;
}

}  // namespace kel
