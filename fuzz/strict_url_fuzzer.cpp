// The strict URL parser: what it accepts normalises to a text that parses again to itself and
// carries no character that could change its meaning elsewhere.
#include <cstdint>

#include "app/strict_url.hpp"
#include "app/update_info.hpp"
#include "fuzz_support.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(fuzz::Bytes(data, size));
  (void)is_usable_download_url(text);
  (void)form_urlencode({{std::string(text), std::string(text)}});

  const auto url = parse_url(text);
  if (!url) return 0;
  const std::string href = url->href();
  for (const char c : href) {
    const auto byte = static_cast<unsigned char>(c);
    fuzz::expect(byte > 0x20 && byte < 0x7F && c != '\\', "an unsafe character in a normalised URL",
                 href);
  }
  const auto again = parse_url(href);
  fuzz::expect(again.has_value(), "a normalised URL does not parse", href);
  fuzz::expect(again->href() == href, "normalising is not stable", href + " -> " + again->href());
  fuzz::expect(again->scheme == url->scheme && again->host == url->host &&
                   again->username == url->username && again->password == url->password &&
                   again->port == url->port,
               "the normalised URL names another place", href);
  return 0;
}
