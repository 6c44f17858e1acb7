#pragma once
// What the file list shows before a job runs, read from headers without decoding pixels.
#include <atomic>
#include <cstdint>
#include <string>

#include "base/result.hpp"

namespace kel {

struct ImageProbe {
  std::string format;
  std::uint64_t size = 0;   // bytes on disk
  std::uint32_t width = 0;  // as displayed, after the EXIF orientation
  std::uint32_t height = 0;
  std::uint32_t pages = 1;
  bool has_alpha = false;
};

class SvgRenderer;

// An SVG document is measured by `svg`, the worker's renderer, or by one started for this call.
Result<ImageProbe> probe_image(const std::string& path, SvgRenderer* svg = nullptr);

// What the header alone tells, with no frame counting: what a job needs to name a file's
// output before decoding it. Fails as decoding would for a bad header.
struct ImageHeader {
  std::string format;              // as decoding names it
  std::uint32_t stored_width = 0;  // as decoding reports the source, before orientation
  std::uint32_t stored_height = 0;
  std::uint32_t width = 0;  // as displayed, after the EXIF orientation
  std::uint32_t height = 0;
  bool is_gif = false;
  bool has_alpha = false;
  // What decoding holds at its largest: width x height, more for a HEIF picture that is cropped
  // once it is built.
  std::uint64_t decoded_pixels = 0;
};

// `cancel` stops the measuring of an SVG document; `svg` as for probe_image.
Result<ImageHeader> read_image_header(const std::string& path,
                                      const std::atomic<bool>* cancel = nullptr,
                                      SvgRenderer* svg = nullptr);

}  // namespace kel
