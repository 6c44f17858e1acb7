/*
 * Builds the page script: each event is one ASCII JSON pair, and the batch is the array argument
 * of a self-calling function that hands each pair to the bridge.
 */
#include "app/page_script.hpp"

namespace kel {
namespace {

std::string ascii_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_event_entry(std::string_view event, const nlohmann::json& payload) {
  std::string entry = "[";
  entry += ascii_json(nlohmann::json(std::string(event)));
  entry += ',';
  entry += ascii_json(payload);
  entry += ']';
  return entry;
}

std::string page_events_script(const std::vector<std::string>& entries) {
  std::string script =
      "(function(b){var e=window.__kelvantoEmit;if(typeof e!=='function')return;"
      "for(var i=0;i<b.length;i++){try{e(b[i][0],b[i][1]);}catch(x){}}})([";
  // Entries are already JSON text, so joining them with commas yields a valid array literal.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) script += ',';
    script += entries[i];
  }
  script += "]);";
  return script;
}

}  // namespace kel
