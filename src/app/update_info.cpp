/*
 * Turns a read service reply or a failure message into an UpdateInfo, writes it as JSON, and keeps
 * the process-wide download address between a check and a later open. Every build_update_info call
 * rewrites that address. It is left empty unless a usable newer edition was found.
 */
#include "app/update_info.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/release_notes.hpp"
#include "app/strict_url.hpp"
#include "base/text.hpp"

namespace kel {
namespace {

struct RememberedAddress {
  std::mutex mutex;
  std::string url;
};

// A function-local static, so the mutex and string are built on first use, whatever the order of
// static initialisation.
RememberedAddress& remembered_address() {
  static RememberedAddress address;
  return address;
}

}  // namespace

void remember_download_url(std::string_view text) {
  std::string copy(text);
  RememberedAddress& address = remembered_address();
  std::lock_guard lock(address.mutex);
  // The copy is made before the lock is taken, so only a swap happens while it is held.
  address.url.swap(copy);
}

std::string remembered_download_url() {
  RememberedAddress& address = remembered_address();
  std::lock_guard lock(address.mutex);
  return address.url;
}

bool is_usable_download_url(std::string_view text) {
  const std::optional<Url> url = parse_url(text);
  return url && url->scheme == "https" && url->host && url->username.empty() && !url->password;
}

UpdateInfo update_info_with_message(std::string_view version, bool ok, std::string_view message) {
  UpdateInfo info;
  info.ok = ok;
  info.message = message;
  info.versionName = version;
  return info;
}

UpdateInfo update_info_from_server_error(std::string_view version, std::string_view message) {
  return update_info_with_message(version, false, message);
}

UpdateInfo build_update_info(std::string_view version, const Envelope& envelope) {
  if (envelope.code != 0) {
    // A service error, including an absent code, clears any earlier address so that open_update
    // cannot act on it.
    remember_download_url("");
    return update_info_from_server_error(
        version, envelope.msg.empty() ? update_msg::kCheckFailed : std::string_view(envelope.msg));
  }
  const EditionBody& body = envelope.data;
  // Surrounding Unicode spaces are trimmed before the address is checked and stored.
  const std::string_view address = trim_unicode_space(body.edition_url);
  // For example, with this build at 106: 107 with issue 1 is newer; 107 with issue 0, or 106 with
  // issue 1, is not.
  const bool newer = body.edition_issue == 1 && body.edition_number > kCurrentEditionNumber;
  const bool usable = newer && is_usable_download_url(address);
  remember_download_url(usable ? address : std::string_view{});

  UpdateInfo info;
  info.ok = true;
  info.hasUpdate = usable;
  info.message = usable  ? update_msg::kFound
                 : newer ? update_msg::kFoundUnusable
                         : update_msg::kUpToDate;
  info.editionName = body.edition_name;
  info.editionNumber = body.edition_number;
  info.describe = release_notes_to_text(body.describe);
  // Forcing is passed on only when there is a usable address to go to.
  info.editionForce = body.edition_force == 1 && usable;
  info.versionName = version;
  return info;
}

std::string write_update_info(const UpdateInfo& info) {
  nlohmann::ordered_json out;
  out["ok"] = info.ok;
  out["hasUpdate"] = info.hasUpdate;
  out["message"] = info.message;
  out["editionName"] = info.editionName;
  out["editionNumber"] = info.editionNumber;
  out["describe"] = info.describe;
  out["editionForce"] = info.editionForce;
  out["currentNumber"] = info.currentNumber;
  out["versionName"] = info.versionName;
  // The replace handler turns invalid UTF-8 from service text into U+FFFD instead of letting dump
  // throw.
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace kel
