// The update service's reply: the strict reader, the decision, the release notes and the reply
// record written for the front end.
#include <cstdint>

#include "app/json_text.hpp"
#include "app/release_notes.hpp"
#include "app/update_info.hpp"
#include "app/update_reply.hpp"
#include "base/text.hpp"
#include "fuzz_support.hpp"

using namespace kel;

// Only replies that parse_update_reply accepts reach the decision, which is made against the
// current version "1.0.6". The record it writes must be valid UTF-8 and read back as a JSON object
// of exactly nine members.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(fuzz::Bytes(data, size));
  (void)release_notes_to_text(text);

  auto envelope = parse_update_reply(text);
  if (!envelope.ok()) return 0;
  const UpdateInfo info = build_update_info("1.0.6", *envelope);
  // An offer is checked against the address that remembered_download_url gives after the build,
  // which must pass the same usability test the reply's address faces.
  fuzz::expect(!info.hasUpdate || is_usable_download_url(remembered_download_url()),
               "an update offered without a usable address");
  // Forcing implies offering: editionForce may be set only together with hasUpdate.
  fuzz::expect(!info.editionForce || info.hasUpdate, "a forced update that is not offered");
  const std::string written = write_update_info(info);
  fuzz::expect(is_valid_utf8(written), "the reply record is not valid UTF-8");
  const auto reread = parse_json(written);
  fuzz::expect(reread && reread->is_object() && reread->size() == 9,
               "the reply record does not read back", written);
  return 0;
}
