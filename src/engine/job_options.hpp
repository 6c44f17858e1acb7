#pragma once
// The options every file of a job is processed with, their defaults and their JSON form.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace kel {

struct ResizeOptions {
  bool enabled = false;
  std::string mode = "longest";  // "percent", "longest", "width", "height", "exact"
  double percent = 100.0;        // 1 to 400, any fraction
  std::uint32_t longest = 1920;  // 16 to 20000 pixels, like width and height
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  bool lockAspect = true;
  bool noUpscale = true;

  bool operator==(const ResizeOptions&) const = default;
};

struct OutputOptions {
  std::string mode = "custom";               // "custom", "same"
  std::string dir;                           // kept as given
  std::string suffix = "_min";               // at most 40 code points
  std::string template_ = "{name}{suffix}";  // 1 to 120 code points; JSON key "template"
  std::string conflict = "rename";           // "rename", "overwrite", "skip"
  bool keepStructure = true;

  bool operator==(const OutputOptions&) const = default;
};

struct JobOptions {
  std::string outputFormat = "auto";    // "auto", "jpeg", "png", "webp", "avif", "tiff"
  std::string qualityMode = "quality";  // "quality", "target"
  std::uint8_t quality = 78;            // 1 to 100
  std::uint32_t targetKB = 200;         // 5 to 200000 KB of 1,024 bytes
  bool lossless = false;
  ResizeOptions resize;
  bool keepMetadata = false;
  OutputOptions output;
  bool onlyIfSmaller = true;
  std::uint32_t concurrency = 0;  // 0 to 16; 0 picks the worker count from the processors

  bool operator==(const JobOptions&) const = default;
};

JobOptions default_job_options();

// Reads whatever the front end sent: every missing, mistyped or out-of-range member falls back
// to its default or is clamped on its own. Never throws.
JobOptions parse_job_options(const nlohmann::json& value);

// `stored` with each member the options read (those of `resize` and `output` one by one)
// replaced by its normalised value, and every other member kept as it is; anything but an object
// gives the JSON form of the defaults.
nlohmann::json normalized_job_options(const nlohmann::json& stored);

// Written as is, nothing clamped. Object keys come out in byte order.
nlohmann::json job_options_to_json(const JobOptions& options);
nlohmann::json resize_options_to_json(const ResizeOptions& options);
nlohmann::json output_options_to_json(const OutputOptions& options);

}  // namespace kel
