#include "engine/output_naming.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <vector>

#include "base/path_identity.hpp"
#include "base/text.hpp"

namespace kel {
namespace {

constexpr std::size_t kMaxStemChars = 180;
// Linux allows 255 bytes per name: the stem keeps room for " (9999)" and ".tiff".
constexpr std::size_t kMaxStemBytes = 255 - 8 - 4;
constexpr std::uint64_t kLastNumber = 9999;

// Decodes one code point of valid UTF-8 at `pos` and moves past it.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(pos);
  std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  length = std::min(length, text.size() - pos);
  char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (byte(pos + i) & 0x3F);
  pos += length;
  return cp;
}

bool is_forbidden_in_name(char32_t c) {
  if (c < 0x20) return true;
  switch (c) {
    case '"':
    case '*':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '\\':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_reserved_device_name(std::string_view text) {
  static constexpr std::array<std::string_view, 4> kPlain = {"con", "prn", "aux", "nul"};
  const std::string lower = ascii_lower(text);
  for (std::string_view name : kPlain) {
    if (lower == name) return true;
  }
  return lower.size() == 4 && (lower.starts_with("com") || lower.starts_with("lpt")) &&
         lower[3] >= '1' && lower[3] <= '9';
}

// The longest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view utf8_cut_bytes(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

bool ends_with_ascii_ci(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && ascii_lower(text.substr(text.size() - tail.size())) == tail;
}

// POSIX components as the naming compares them: "/" for the root, then the names; "." only
// as the first component of a relative path.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') out.push_back(path.substr(0, 1));
  std::size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    std::size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end > pos) {
      const std::string_view part = path.substr(pos, end - pos);
      if (part != "." || out.empty()) out.push_back(part);
    }
    pos = end;
  }
  return out;
}

std::string join_components(const std::vector<std::string_view>& parts, std::size_t from,
                            std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty() && out.back() != '/') out += '/';
    out += parts[i];
  }
  return out;
}

// A relative `tail` is appended with one separator; an absolute one replaces `base`.
std::string append_path(std::string_view base, std::string_view tail) {
  if (tail.starts_with('/') || base.empty()) return std::string(tail);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += tail;
  return out;
}

std::string file_stem(std::string_view input_path) {
  const auto name = path_file_name(input_path);
  if (!name) return "image";
  const std::size_t dot = name->rfind('.');
  const std::string_view stem =
      dot == std::string_view::npos || dot == 0 ? *name : name->substr(0, dot);
  return to_valid_utf8(stem);
}

std::string zero_padded_index(std::uint64_t index) {
  std::string digits = std::to_string(index);
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return digits;
}

std::string dimension_text(std::uint32_t value) {
  return value == 0 ? std::string() : std::to_string(value);
}

std::string local_date_text() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (!localtime_r(&now, &local)) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return text;
}

// Anything at the path, a dangling link included; an unreadable entry counts as absent.
bool entry_exists(const std::string& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// The inputs that no output may take the place of: the file's own and the job's others, by path
// key or by identity on disk (a link or another spelling of the same file).
struct SparedInputs {
  std::string own_key;
  std::optional<FileId> own_id;
  const JobInputs& job;

  bool include(const std::string& path, const std::string& path_key_of_path) const {
    if (path_key_of_path == own_key || job.has_key(path_key_of_path)) return true;
    const std::optional<FileId> id = file_id(path);
    return id && (id == own_id || job.has_id(*id));
  }
};

// A leading dot hides a file on Linux.
enum class LeadingDots { Keep, Drop };

// Windows' rules, without the byte limit of a Linux name.
std::string windows_file_name(std::string_view raw, LeadingDots dots) {
  const std::string text = to_valid_utf8(raw);
  std::string joined;
  bool pending_space = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(text, pos);
    if (is_forbidden_in_name(c)) continue;
    if (is_unicode_space(c)) {
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) joined += ' ';
    pending_space = false;
    joined.append(text, start, pos - start);
  }
  if (dots == LeadingDots::Drop) {
    joined.erase(0, std::min(joined.find_first_not_of(". "), joined.size()));
  }
  while (!joined.empty() && (joined.back() == '.' || joined.back() == ' ')) joined.pop_back();
  if (joined.empty()) return "image";
  if (is_reserved_device_name(joined)) {
    std::string prefixed(1, '_');
    prefixed += joined;
    joined = std::move(prefixed);
  }
  return std::string(utf8_prefix(joined, kMaxStemChars));
}

// The stem that numbered names build on. The extension written in the template goes before the
// leading dots do, so ".jpg" alone still names nothing. Past the byte limit of a Linux name,
// {name} gives up characters from its end, so that the suffix and the rest of the template stay.
std::string fitted_base(std::string_view templ, TemplateValues values, std::string_view dot_ext) {
  for (;;) {
    std::string first = windows_file_name(expand_output_template(templ, values), LeadingDots::Keep);
    if (ends_with_ascii_ci(first, dot_ext)) first.resize(first.size() - dot_ext.size());
    std::string base = windows_file_name(first, LeadingDots::Drop);
    if (base.size() <= kMaxStemBytes || values.name.empty()) {
      return std::string(utf8_cut_bytes(base, kMaxStemBytes));
    }
    std::size_t last = values.name.size() - 1;
    while (last > 0 && (static_cast<unsigned char>(values.name[last]) & 0xC0) == 0x80) --last;
    values.name.resize(last);
  }
}

struct Candidate {
  std::string folder;
  std::string base;     // the stem that numbered names build on
  std::string dot_ext;  // ".jpg", lower case
  std::string path;
};

Candidate output_candidate(std::string_view input_path, std::string_view root_dir,
                           std::string_view extension, const OutputOptions& options,
                           std::uint64_t index, std::uint32_t width, std::uint32_t height) {
  Candidate c;
  c.folder = output_folder(input_path, root_dir, options);
  const TemplateValues values{
      .name = file_stem(input_path),
      .suffix = options.suffix,
      .index = zero_padded_index(index),
      .date = local_date_text(),
      .width = dimension_text(width),
      .height = dimension_text(height),
      .format = std::string(extension),
      .ext = lower_extension(input_path),
  };
  c.dot_ext.assign(1, '.').append(ascii_lower(extension));
  c.base = fitted_base(options.template_, values, c.dot_ext);
  const std::string file_name = ends_with_ascii_ci(c.base, c.dot_ext) ? c.base : c.base + c.dot_ext;
  c.path = append_path(c.folder, file_name);
  return c;
}

SparedInputs spared_inputs(std::string_view input_path, const JobInputs& job) {
  return {path_key(input_path), file_id(std::string(input_path)), job};
}

}  // namespace

std::string expand_output_template(std::string_view templ, const TemplateValues& values) {
  const auto value_of = [&](std::string_view key) -> const std::string* {
    if (key == "name") return &values.name;
    if (key == "suffix") return &values.suffix;
    if (key == "index") return &values.index;
    if (key == "date") return &values.date;
    if (key == "width") return &values.width;
    if (key == "height") return &values.height;
    if (key == "format") return &values.format;
    if (key == "ext") return &values.ext;
    return nullptr;
  };
  std::string out;
  std::size_t pos = 0;
  while (pos < templ.size()) {
    if (templ[pos] != '{') {
      out += templ[pos++];
      continue;
    }
    const std::size_t close = templ.find('}', pos + 1);
    const std::string* value = close == std::string_view::npos
                                   ? nullptr
                                   : value_of(ascii_lower(templ.substr(pos + 1, close - pos - 1)));
    if (value) {
      out += *value;
      pos = close + 1;
    } else {
      out += '{';
      ++pos;
    }
  }
  return out;
}

std::string sanitize_file_name(std::string_view raw) {
  return std::string(utf8_cut_bytes(windows_file_name(raw, LeadingDots::Drop), kMaxStemBytes));
}

std::string output_folder(std::string_view input_path, std::string_view root_dir,
                          const OutputOptions& options) {
  const std::vector<std::string_view> input = components(input_path);
  const bool has_parent = !input.empty() && !(input.size() == 1 && input.front() == "/");
  const std::size_t parent_size = has_parent ? input.size() - 1 : 0;

  if (options.mode == "custom" && !options.dir.empty()) {
    if (!options.keepStructure || !has_parent) return options.dir;
    const std::vector<std::string_view> root = components(root_dir);
    if (root.size() > parent_size || !std::equal(root.begin(), root.end(), input.begin())) {
      return options.dir;
    }
    // ".." anywhere below the root could lead out of the chosen folder.
    for (std::size_t i = root.size(); i < parent_size; ++i) {
      if (input[i] == "..") return options.dir;
    }
    if (root.size() == parent_size) return options.dir;
    return append_path(options.dir, join_components(input, root.size(), parent_size));
  }
  if (!has_parent || parent_size == 0) return ".";
  return join_components(input, 0, parent_size);
}

bool skips_existing_output(std::string_view input_path, std::string_view root_dir,
                           std::string_view extension, const OutputOptions& options,
                           const JobInputs& inputs, std::uint64_t index, std::uint32_t width,
                           std::uint32_t height) {
  if (options.conflict != "skip") return false;
  const Candidate candidate =
      output_candidate(input_path, root_dir, extension, options, index, width, height);
  return !spared_inputs(input_path, inputs).include(candidate.path, path_key(candidate.path)) &&
         entry_exists(candidate.path);
}

std::optional<std::string> build_output_path(std::string_view input_path, std::string_view root_dir,
                                             std::string_view extension,
                                             const OutputOptions& options, ReservedPaths& reserved,
                                             std::uint64_t index, std::uint32_t width,
                                             std::uint32_t height) {
  const Candidate c =
      output_candidate(input_path, root_dir, extension, options, index, width, height);
  const std::string& candidate = c.path;
  const SparedInputs inputs = spared_inputs(input_path, reserved.inputs());

  return reserved.with_lock([&](ReservedPaths::Keys& keys) -> std::optional<std::string> {
    const std::string key = path_key(candidate);
    const bool is_input = inputs.include(candidate, key);
    const bool on_disk = !is_input && entry_exists(candidate);
    const bool taken = keys.count(key) != 0;
    if (!is_input && !on_disk && !taken) {
      keys.insert(key);
      return candidate;
    }
    if (options.conflict == "skip" && on_disk) return std::nullopt;
    // Overwriting replaces a file that was there before; never another output of this job.
    if (options.conflict == "overwrite" && on_disk && !taken) {
      keys.insert(key);
      return candidate;
    }
    for (std::uint64_t n = 1; n <= kLastNumber; ++n) {
      std::string numbered =
          append_path(c.folder, c.base + " (" + std::to_string(n) + ")" + c.dot_ext);
      if (entry_exists(numbered)) continue;
      std::string numbered_key = path_key(numbered);
      if (keys.count(numbered_key) != 0 || inputs.include(numbered, numbered_key)) continue;
      keys.insert(std::move(numbered_key));
      return numbered;
    }
    // Every number is taken: skipping is the only way not to write over another file.
    return std::nullopt;
  });
}

}  // namespace kel
