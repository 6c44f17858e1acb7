// Format recognition: the signature table on raw bytes, then sniff_format on a file under each
// of the names recognition may fall back on.
#include <cstdint>

#include "codec/format.hpp"
#include "fuzz_support.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto [selector, content] = fuzz::split_selector(data, size);
  (void)guess_library_format(content);

  const std::string_view name = fuzz::kInputNames[selector % fuzz::kInputNames.size()];
  const std::string path = fuzz::write_input(name, content);
  auto sniffed = sniff_format(path);
  fuzz::expect(sniffed.ok(), "recognition of a readable file failed",
               sniffed.ok() ? "" : sniffed.error());
  // The content decides whenever it names a format; the extension only fills in for silence.
  if (*sniffed) {
    (void)source_format_name(format_name(**sniffed), path);
  } else {
    fuzz::expect(!format_from_extension(path), "the extension names a format that was not taken",
                 name);
  }
  return 0;
}
