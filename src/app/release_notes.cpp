/*
 * Turns release-note HTML into plain text in a fixed order of steps. Line-ending tags become line
 * feeds, list items get a dot prefix, the remaining tags are dropped and entities are decoded. The
 * lines are then trimmed and joined.
 */
#include "app/release_notes.hpp"

#include <vector>

#include "base/text.hpp"

namespace kel {
namespace {

// Builds a new string instead of editing in place, so text inserted from `to` is never searched
// again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  while (true) {
    const std::size_t found = text.find(from, start);
    if (found == std::string::npos) break;
    out.append(text, start, found - start);
    out.append(to);
    start = found + from.size();
  }
  out.append(text, start, std::string::npos);
  text = std::move(out);
}

std::string strip_markup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_tag = false;
  for (char c : text) {
    if (c == '<') {
      in_tag = true;
    } else if (c == '>') {
      in_tag = false;
    } else if (!in_tag) {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string release_notes_to_text(std::string_view html) {
  std::string text(html);
  for (std::string_view tag : {"<br/>", "<br />", "<br>", "</p>", "</div>", "</li>"}) {
    replace_all(text, tag, "\n");
  }
  // Runs before strip_markup, which would otherwise delete the tag that the dot replaces.
  replace_all(text, "<li>", "\u00B7 ");
  text = strip_markup(text);
  replace_all(text, "&nbsp;", " ");
  replace_all(text, "&lt;", "<");
  replace_all(text, "&gt;", ">");
  // "&amp;" is decoded last, so "&amp;lt;" ends as the text "&lt;" rather than "<".
  replace_all(text, "&amp;", "&");
  replace_all(text, "&quot;", "\"");

  std::vector<std::string_view> lines;
  std::string_view rest = text;
  while (true) {
    const std::size_t newline = rest.find('\n');
    const std::string_view line = trim_unicode_space(rest.substr(0, newline));
    // Only a line equal to the one just kept is dropped. The views point into `text`, which
    // outlives `lines`.
    if (!line.empty() && (lines.empty() || lines.back() != line)) lines.push_back(line);
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace kel
