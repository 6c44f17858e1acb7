/*
 * Converts the JSON the front end sends into JobOptions and converts JobOptions back into JSON.
 * Each reader helper looks up one key and writes its field only when the value has the right JSON
 * type. Choices must also appear in their list, and numbers must be finite. So a missing or bad
 * member leaves the default from default_job_options in place. The nested "resize" and "output"
 * objects are read the same way through sub_object. normalized_job_options parses stored JSON,
 * writes it back out, and merges the result over the stored object.
 */
#include "engine/job_options.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>

#include "base/text.hpp"

namespace kel {
namespace {

using nlohmann::json;

// Caps given to utf8_prefix for the suffix and the template. Longer text is cut to a prefix, not
// rejected.
constexpr std::size_t kMaxSuffixChars = 40;
constexpr std::size_t kMaxTemplateChars = 120;

// Returns null when the key is absent. Every reader checks this before it touches the value.
const json* member(const json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Text from a fixed list, matched byte for byte.
void read_choice(const json& object, std::string_view key,
                 std::initializer_list<std::string_view> allowed, std::string& field) {
  const json* value = member(object, key);
  if (!value || !value->is_string()) return;
  const auto& text = value->get_ref<const std::string&>();
  // Matching is case-sensitive, so "JPEG" leaves the field at its previous value.
  if (std::find(allowed.begin(), allowed.end(), text) != allowed.end()) field = text;
}

void read_switch(const json& object, std::string_view key, bool& field) {
  const json* value = member(object, key);
  if (value && value->is_boolean()) field = value->get<bool>();
}

// A finite JSON number, clamped into [low, high]; nothing otherwise.
bool read_clamped(const json& object, std::string_view key, double low, double high, double& out) {
  const json* value = member(object, key);
  if (!value || !value->is_number()) return false;
  // Integer JSON values convert to double here. The isfinite test below then drops infinities and
  // NaN.
  const double number = value->get<double>();
  if (!std::isfinite(number)) return false;
  // For example, a percent of 0.5 becomes 1.0 and 500 becomes 400.
  out = std::min(std::max(number, low), high);
  return true;
}

// std::round goes to the nearest integer with halves away from zero; the clamp keeps the
// result inside the field's width.
template <class Int>
void read_whole(const json& object, std::string_view key, double low, double high, Int& field) {
  double number = 0;
  // Because low and high are whole numbers, rounding a clamped value cannot leave the range. That
  // keeps the cast safe even for the uint8_t quality. For example, quality 99.6 rounds to 100, 250
  // clamps to 100, and -3 clamps to 1.
  if (read_clamped(object, key, low, high, number)) field = static_cast<Int>(std::round(number));
}

void read_text(const json& object, std::string_view key, std::string& field) {
  const json* value = member(object, key);
  if (value && value->is_string()) field = value->get<std::string>();
}

const json& sub_object(const json& object, std::string_view key) {
  // The static gives the returned reference a lifetime beyond this call. Its first-use
  // initialisation is thread-safe under C++11.
  static const json empty = json::object();
  const json* value = member(object, key);
  return value && value->is_object() ? *value : empty;
}

ResizeOptions parse_resize(const json& source) {
  ResizeOptions resize;
  read_switch(source, "enabled", resize.enabled);
  read_choice(source, "mode", {"percent", "longest", "width", "height", "exact"}, resize.mode);
  read_clamped(source, "percent", 1.0, 400.0, resize.percent);
  read_whole(source, "longest", 16, 20000, resize.longest);
  read_whole(source, "width", 16, 20000, resize.width);
  read_whole(source, "height", 16, 20000, resize.height);
  read_switch(source, "lockAspect", resize.lockAspect);
  read_switch(source, "noUpscale", resize.noUpscale);
  return resize;
}

OutputOptions parse_output(const json& source) {
  OutputOptions output;
  read_choice(source, "mode", {"custom", "same"}, output.mode);
  read_text(source, "dir", output.dir);
  // Every system call would stop at a zero byte and name another folder: no folder is given.
  if (output.dir.find('\0') != std::string::npos) output.dir.clear();
  read_text(source, "suffix", output.suffix);
  output.suffix = std::string(utf8_prefix(output.suffix, kMaxSuffixChars));
  read_text(source, "template", output.template_);
  output.template_ = std::string(utf8_prefix(output.template_, kMaxTemplateChars));
  // An empty template, whether sent empty or never sent, falls back to the default template, so an
  // output name always has one.
  if (output.template_.empty()) output.template_ = OutputOptions{}.template_;
  read_choice(source, "conflict", {"rename", "overwrite", "skip"}, output.conflict);
  read_switch(source, "keepStructure", output.keepStructure);
  return output;
}

}  // namespace

JobOptions default_job_options() {
  return JobOptions{};
}

JobOptions parse_job_options(const json& value) {
  // Starting from the defaults means a null, an array or a number yields the default options.
  JobOptions options = default_job_options();
  if (!value.is_object()) return options;
  read_choice(value, "outputFormat", {"auto", "jpeg", "png", "webp", "avif", "tiff"},
              options.outputFormat);
  read_choice(value, "qualityMode", {"quality", "target"}, options.qualityMode);
  read_whole(value, "quality", 1, 100, options.quality);
  read_whole(value, "targetKB", 5, 200000, options.targetKB);
  read_switch(value, "lossless", options.lossless);
  options.resize = parse_resize(sub_object(value, "resize"));
  read_switch(value, "keepMetadata", options.keepMetadata);
  options.output = parse_output(sub_object(value, "output"));
  read_switch(value, "onlyIfSmaller", options.onlyIfSmaller);
  // 0 is accepted and keeps the worker count up to the runner.
  read_whole(value, "concurrency", 0, 16, options.concurrency);
  return options;
}

json resize_options_to_json(const ResizeOptions& options) {
  json out = json::object();
  out["enabled"] = options.enabled;
  out["mode"] = options.mode;
  out["percent"] = options.percent;
  out["longest"] = options.longest;
  out["width"] = options.width;
  out["height"] = options.height;
  out["lockAspect"] = options.lockAspect;
  out["noUpscale"] = options.noUpscale;
  return out;
}

json output_options_to_json(const OutputOptions& options) {
  json out = json::object();
  out["mode"] = options.mode;
  out["dir"] = options.dir;
  out["suffix"] = options.suffix;
  out["template"] = options.template_;
  out["conflict"] = options.conflict;
  out["keepStructure"] = options.keepStructure;
  return out;
}

json normalized_job_options(const json& stored) {
  // A non-object stored value is replaced by an empty object, so the result is then just the
  // normalised defaults.
  json out = stored.is_object() ? stored : json::object();
  const json normalized = job_options_to_json(parse_job_options(stored));
  for (const auto& [key, value] : normalized.items()) {
    json& member = out[key];
    // Nested objects are merged key by key rather than replaced. For example, stored {"quality":
    // 500, "extra": 1, "resize": {"mode": "bad", "foo": 2}} becomes quality 100 and keeps "extra".
    // Its resize gets mode "longest", keeps "foo", and gains the other resize members. A stored
    // "resize": 3 is not an object and is replaced whole.
    if (value.is_object() && member.is_object()) {
      for (const auto& [inner_key, inner] : value.items()) member[inner_key] = inner;
    } else {
      member = value;
    }
  }
  return out;
}

json job_options_to_json(const JobOptions& options) {
  json out = json::object();
  out["outputFormat"] = options.outputFormat;
  out["qualityMode"] = options.qualityMode;
  out["quality"] = options.quality;
  out["targetKB"] = options.targetKB;
  out["lossless"] = options.lossless;
  out["resize"] = resize_options_to_json(options.resize);
  out["keepMetadata"] = options.keepMetadata;
  out["output"] = output_options_to_json(options.output);
  out["onlyIfSmaller"] = options.onlyIfSmaller;
  out["concurrency"] = options.concurrency;
  return out;
}

}  // namespace kel
