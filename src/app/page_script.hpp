#pragma once
// The script that hands one event to the page: the front end's bridge installs
// window.__kelvantoEmit(name, payload) and dispatches to its listeners.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kel {

// Name and payload are written as JSON with every non-ASCII character escaped, so the script
// is plain ASCII: invalid UTF-8 becomes U+FFFD and no line or script terminator can appear. A
// page without the bridge ignores it.
std::string page_event_script(std::string_view event, const nlohmann::json& payload);

}  // namespace kel
