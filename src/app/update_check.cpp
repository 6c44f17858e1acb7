/*
 * Builds the update request address from the base URL and fixed identity fields, fetches it
 * through an HTTP client, and turns every outcome into an UpdateInfo record. build_update_info,
 * reached only when the reply is read, stores the download address that open_update reads later.
 * So open_update has something to open only after a check whose reply offered a usable newer
 * edition.
 */
#include "app/update_check.hpp"

#include <exception>
#include <optional>

#include "app/identity.hpp"
#include "app/platform_services.hpp"
#include "app/strict_url.hpp"

#ifndef KEL_UPDATE_BASE_URL
#define KEL_UPDATE_BASE_URL "https://app.marlowtek.cn"
#endif

namespace kel {

std::string_view default_update_base_url() {
  return KEL_UPDATE_BASE_URL;
}

std::optional<std::string> update_request_url(std::string_view base_url) {
  const std::string text = std::string(base_url) + std::string(kUpdateRequestPath);
  std::optional<Url> url = parse_url(text);
  // Rejects text that does not parse, any scheme other than http or https, and a URL without a
  // host.
  if (!url || (url->scheme != "https" && url->scheme != "http") || !url->host) return std::nullopt;
  const std::string pairs = form_urlencode({
      {"bundleid", std::string(identity::kIdentifier)},
      {"version_type", std::string(identity::kPlatform)},
      {"edition_number", std::string(kUpdateEditionNumber)},
      {"locale", std::string(kUpdateLocale)},
  });
  // A non-empty query already in the base URL is kept, and the fixed pairs follow it after '&'. A
  // missing or empty query is replaced by the pairs.
  url->query = url->query && !url->query->empty() ? *url->query + '&' + pairs : pairs;
  return url->href_without_fragment();
}

UpdateChecker::UpdateChecker(std::string base_url, std::shared_ptr<const UpdateHttpClient> client)
    : base_url_(std::move(base_url)), client_(std::move(client)) {}

UpdateInfo UpdateChecker::check() const {
  const std::string version(identity::kVersion);
  const std::optional<std::string> url = update_request_url(base_url_);
  if (!url) return update_info_with_message(version, false, update_msg::kBadServiceAddress);

  // client_ cannot be set in this const method. Without an injected client, each check therefore
  // asks update_http_client, which builds the client once and hands back the same one afterwards.
  std::shared_ptr<const UpdateHttpClient> client = client_;
  if (!client) {
    auto shared = update_http_client();
    if (!shared) return update_info_with_message(version, false, shared.error());
    client = std::move(shared).value();
  }

  const HttpGetResult answer =
      client->get(*url, {"Accept: application/json"}, "Kelvanto/" + version);
  // Each outcome maps to its own message with ok false. Only a complete body goes on to be parsed.
  switch (answer.outcome) {
    case HttpGetResult::Outcome::NoAnswer:
      return update_info_with_message(version, false, update_msg::kNoConnection);
    case HttpGetResult::Outcome::BodyIncomplete:
      return update_info_with_message(version, false, update_msg::kUnreadableReply);
    case HttpGetResult::Outcome::Complete:
      break;
  }
  // The status is not looked at: any answer whose body is an envelope counts.
  const Result<Envelope> envelope = parse_update_reply(answer.body);
  if (!envelope) return update_info_with_message(version, false, update_msg::kUnreadableReply);
  return build_update_info(version, *envelope);
}

bool open_update(Opener& opener) {
  const std::string remembered = remembered_download_url();
  // is_usable_download_url has already parsed the same text successfully, so the url dereferenced
  // below holds a value.
  if (!is_usable_download_url(remembered)) return false;
  const std::optional<Url> url = parse_url(remembered);
  return opener.open_url(url->href());
}

UpdateCommandService::UpdateCommandService(Opener& opener, UpdateChecker checker)
    : opener_(opener), checker_(std::move(checker)) {}

std::string UpdateCommandService::check_update() {
  return write_update_info(checker_.check());
}

bool UpdateCommandService::open_update() {
  return kel::open_update(opener_);
}

}  // namespace kel
