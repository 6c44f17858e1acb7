#pragma once
// Release notes arrive as a little HTML; the update dialog shows plain lines.
#include <string>
#include <string_view>

namespace kel {

// Line-break tags and closing block tags become line breaks, "<li>" a middle dot, other markup
// is dropped, five entities are decoded once, and blank or repeated lines are removed.
std::string release_notes_to_text(std::string_view html);

}  // namespace kel
