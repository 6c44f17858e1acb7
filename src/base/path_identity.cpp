/*
 * Splits a path into an optional Windows prefix, a root flag and its non-empty components. From
 * these it builds a comparison key, the last file name and the lower-cased extension, working on
 * the text alone. Under Windows rules both slashes separate, except in verbatim paths starting
 * "\\?\", where only the backslash does; under POSIX rules only '/' separates. ".." is resolved
 * against the names written, not against links on disk.
 */
#include "base/path_identity.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace kel {
namespace {

struct Components {
  std::string_view prefix;
  bool root = false;
  // verbatim marks a "\\?\" prefix, where '/' is an ordinary character; drive_prefix marks a plain
  // "C:" prefix.
  bool verbatim = false;
  bool drive_prefix = false;
  std::vector<std::string_view> parts;  // names, ".." and "." as written (empty ones dropped)
};

bool is_windows_sep(char c, bool verbatim) {
  return c == '\\' || (!verbatim && c == '/');
}

bool is_drive_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Length of the text up to (not including) the next separator from `from`.
std::size_t until_sep(std::string_view s, std::size_t from, bool verbatim) {
  std::size_t i = from;
  while (i < s.size() && !is_windows_sep(s[i], verbatim)) ++i;
  return i;
}

// Parses the Windows prefix forms: C:, \\server\share, \\?\..., \\.\name.
std::size_t windows_prefix(std::string_view s, bool& verbatim, bool& drive) {
  verbatim = false;
  drive = false;
  if (s.size() >= 2 && s[0] == '\\' && s[1] == '\\') {
    if (s.size() >= 4 && s[2] == '?' && s[3] == '\\') {
      verbatim = true;
      std::string_view rest = s.substr(4);
      if (rest.size() >= 4 && ascii_lower(rest.substr(0, 3)) == "unc" && rest[3] == '\\') {
        // For "\\?\UNC\server\share", index 8 is just past "\\?\UNC\", so the prefix runs through
        // the server and the share; text ending inside the server name is all prefix.
        std::size_t server_end = until_sep(s, 8, true);
        if (server_end >= s.size()) return s.size();
        return until_sep(s, server_end + 1, true);
      }
      // "\\?\C:" takes six bytes; any other verbatim form's prefix ends at the next backslash.
      if (rest.size() >= 2 && is_drive_letter(rest[0]) && rest[1] == ':') return 6;
      return until_sep(s, 4, true);
    }
    if (s.size() >= 4 && s[2] == '.' && is_windows_sep(s[3], false)) {
      return until_sep(s, 4, false);
    }
    std::size_t server_end = until_sep(s, 2, false);
    if (server_end == 2) return 0;  // "\\\x": not a share
    if (server_end >= s.size()) return s.size();
    // "\\srv\pics\a.png" has the prefix "\\srv\pics", so server and share never count as
    // components.
    return until_sep(s, server_end + 1, false);
  }
  // "C:a" has a prefix but no root (drive-relative); "C:\a" has both.
  if (s.size() >= 2 && is_drive_letter(s[0]) && s[1] == ':') {
    drive = true;
    return 2;
  }
  return 0;
}

Components split(std::string_view path, PathRules rules) {
  Components c;
  std::size_t pos = 0;
  if (rules == PathRules::Windows) {
    pos = windows_prefix(path, c.verbatim, c.drive_prefix);
    c.prefix = path.substr(0, pos);
    if (pos < path.size() && is_windows_sep(path[pos], c.verbatim)) c.root = true;
  } else if (!path.empty() && path[0] == '/') {
    c.root = true;
  }
  const auto is_sep = [&](char ch) {
    return rules == PathRules::Windows ? is_windows_sep(ch, c.verbatim) : ch == '/';
  };
  while (pos < path.size()) {
    while (pos < path.size() && is_sep(path[pos])) ++pos;
    std::size_t end = pos;
    while (end < path.size() && !is_sep(path[end])) ++end;
    if (end > pos) c.parts.push_back(path.substr(pos, end - pos));
    pos = end;
  }
  return c;
}

}  // namespace

std::string path_key(std::string_view path, PathRules rules) {
  const Components c = split(path, rules);
  const char sep = rules == PathRules::Windows ? '\\' : '/';
  std::vector<std::string_view> names;
  for (std::string_view part : c.parts) {
    if (part == ".") continue;
    if (part == "..") {
      // ".." above the first name is dropped, so "/../a" keys as "/a" and a relative "../a" as
      // "a".
      if (!names.empty()) names.pop_back();
      continue;
    }
    names.push_back(part);
  }
  std::string rebuilt(c.prefix);
  if (c.root) rebuilt += sep;
  for (std::string_view name : names) {
    // After a bare "C:" no separator is added, so "C:a" stays drive-relative instead of becoming
    // "C:\a".
    const bool bare_drive = c.drive_prefix && rebuilt.size() == c.prefix.size();
    const bool ends_with_sep =
        !rebuilt.empty() &&
        (rebuilt.back() == sep || (rules == PathRules::Windows && rebuilt.back() == '/'));
    // No separator is doubled where the prefix or root already ends with one.
    if (!rebuilt.empty() && !ends_with_sep && !bare_drive) rebuilt += sep;
    rebuilt += name;
  }
  // Invalid UTF-8 is replaced before folding, and only ASCII letters fold under Windows rules, so
  // "C:\Pics\A.PNG" and "c:/pics/a.png" both give "c:\pics\a.png".
  std::string key = to_valid_utf8(rebuilt);
  return rules == PathRules::Windows ? ascii_lower(key) : key;
}

std::optional<std::string_view> path_file_name(std::string_view path, PathRules rules) {
  const Components c = split(path, rules);
  // Walks back from the end: "." is skipped, and ".." gives no name because the named file is
  // unknown without resolving; "a/b/." gives "b", "a/.." and a bare "C:" give nullopt.
  for (auto it = c.parts.rbegin(); it != c.parts.rend(); ++it) {
    if (*it == ".") continue;
    if (*it == "..") return std::nullopt;
    return *it;
  }
  return std::nullopt;
}

namespace {

std::optional<std::string_view> extension_of(std::string_view path, PathRules rules) {
  const auto name = path_file_name(path, rules);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  // A name starting with its only dot, like ".bashrc", has no extension; "a." gives an empty one,
  // which is_supported_image refuses and lower_extension returns as "".
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view ext = name->substr(dot + 1);
  if (!is_valid_utf8(ext)) return std::nullopt;
  return ext;
}

}  // namespace

bool is_supported_image(std::string_view path, PathRules rules) {
  const auto ext = extension_of(path, rules);
  if (!ext || ext->empty()) return false;
  const std::string lower = ascii_lower(*ext);
  return std::any_of(kAcceptedImageTypes.begin(), kAcceptedImageTypes.end(),
                     [&](const AcceptedImageType& type) { return type.extension == lower; });
}

std::string lower_extension(std::string_view path, PathRules rules) {
  const auto ext = extension_of(path, rules);
  return ext ? ascii_lower(*ext) : std::string();
}

}  // namespace kel
