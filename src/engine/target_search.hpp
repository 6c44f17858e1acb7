#pragma once
// Searching the quality whose encoding best meets a target file size.
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "codec/image.hpp"

namespace kel {

struct TargetOutcome {
  std::vector<std::uint8_t> bytes;
  std::uint8_t quality = 0;
  bool reached = false;
};

using QualityEncoder = std::function<Result<std::vector<std::uint8_t>>(std::uint8_t quality)>;

// Bisects qualities 5..95 in at most eight encodes: the largest encoding not above the
// target wins; when none fits, the smallest one made.
Result<TargetOutcome> search_quality(std::uint64_t target_bytes, const QualityEncoder& encode);

// What becomes of an encoding before it is written (the carried-over metadata); its size is
// the one that counts.
using EncodingFinish = std::function<std::vector<std::uint8_t>(std::vector<std::uint8_t>)>;

// The search over encode_image, always lossy, measuring each encoding as `finish` leaves it.
Result<TargetOutcome> find_quality_for_target(const RgbaBuffer& image, std::string_view format,
                                              std::uint64_t target_bytes,
                                              const EncodingFinish& finish = {},
                                              unsigned threads = 1);

}  // namespace kel
