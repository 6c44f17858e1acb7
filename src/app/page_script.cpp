#include "app/page_script.hpp"

namespace kel {
namespace {

std::string ascii_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string page_event_script(std::string_view event, const nlohmann::json& payload) {
  std::string script =
      "(function(n,p){var e=window.__kelvantoEmit;if(typeof e==='function')e(n,p);})(";
  script += ascii_json(nlohmann::json(std::string(event)));
  script += ',';
  script += ascii_json(payload);
  script += ");";
  return script;
}

}  // namespace kel
