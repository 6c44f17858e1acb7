// settings.json as it may lie on disk: loading never fails, the result is an object with an
// object of options, and its saved text reads back as the same document.
#include <cstdint>
#include <optional>
#include <string>

#include "app/json_text.hpp"
#include "app/settings_store.hpp"
#include "engine/job_options.hpp"
#include "fuzz_support.hpp"

using namespace kel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::write_input("settings.json", fuzz::Bytes(data, size));
  const SettingsDocument document = load_settings_document(path);
  fuzz::expect(document.is_object(), "a settings document that is not an object");
  fuzz::expect(document.contains("options") && document["options"].is_object(),
               "settings without an options object");

  const std::optional<std::string> text = settings_file_text(document);
  fuzz::expect(text.has_value(), "a loaded document has no settings text");
  fuzz::expect(text->ends_with("}\n") && !text->ends_with("\n\n"),
               "the settings text does not end with one line feed");
  const auto reread = parse_json(*text);
  fuzz::expect(reread && *reread == document, "the settings text does not read back", *text);

  // The saved file loads as the same document.
  const std::string saved = fuzz::scratch_path("saved.json");
  fuzz::expect(save_settings_file(saved, document).ok(), "the settings file cannot be saved");
  fuzz::expect(load_settings_document(saved) == document, "the saved settings load differently");

  // The options the panel keeps are read by the clamping reader without fault.
  const JobOptions options = parse_job_options(document["options"]);
  fuzz::expect(parse_job_options(job_options_to_json(options)) == options,
               "reading written options changes them");
  return 0;
}
