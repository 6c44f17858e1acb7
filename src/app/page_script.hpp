#pragma once
// The script that hands events to the page: the front end's bridge installs
// window.__kelvantoEmit(name, payload) and dispatches to its listeners.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kel {

// One event as the JSON array [name, payload], with every non-ASCII character escaped, so the
// text is plain ASCII: invalid UTF-8 becomes U+FFFD and no line or script terminator can appear.
std::string page_event_entry(std::string_view event, const nlohmann::json& payload);

// One script for a batch of entries: the page receives them one call each, in order, in the
// same task. A call that throws does not keep the later ones from the page; a page without the
// bridge ignores them all.
std::string page_events_script(const std::vector<std::string>& entries);

}  // namespace kel
