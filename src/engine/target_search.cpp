/*
 * Bisects the encoding quality toward a byte target, with the encoding done by a callback so the
 * search runs apart from any codec. Each try keeps two candidates: the largest encoding that fits
 * and the smallest one made. find_quality_for_target supplies the callback over encode_image and
 * measures each encoding after `finish`.
 */
#include "engine/target_search.hpp"

#include <optional>

#include "codec/encode.hpp"

namespace kel {
namespace {

constexpr int kLowestQuality = 5;
constexpr int kHighestQuality = 95;
constexpr int kMaxAttempts = 8;

}  // namespace

Result<TargetOutcome> search_quality(std::uint64_t target_bytes, const QualityEncoder& encode) {
  int low = kLowestQuality;
  int high = kHighestQuality;
  std::optional<TargetOutcome> best_fit;
  std::optional<TargetOutcome> smallest;
  for (int attempts = 0; attempts < kMaxAttempts && low <= high; ++attempts) {
    // (low + high) / 2 rounded half away from zero; both are positive.
    const int quality = (low + high + 1) / 2;
    auto encoded = encode(static_cast<std::uint8_t>(quality));
    // A failed encode ends the whole search with that failure, dropping the candidates found so
    // far.
    if (!encoded.ok()) return encoded.failure();
    const std::size_t size = encoded->size();
    const bool fits = size <= target_bytes;
    // A size equal to the current candidate's does not replace it, so the earlier quality stays.
    const bool new_smallest = !smallest || size < smallest->bytes.size();
    const bool new_best = fits && (!best_fit || size > best_fit->bytes.size());
    if (fits) {
      low = quality + 1;
    } else {
      high = quality - 1;
    }
    if (new_smallest && new_best) {
      // Copied into smallest before the move into best_fit; the other order would leave smallest
      // empty.
      smallest = TargetOutcome{*encoded, static_cast<std::uint8_t>(quality), false};
      best_fit = TargetOutcome{std::move(*encoded), static_cast<std::uint8_t>(quality), true};
    } else if (new_smallest) {
      smallest = TargetOutcome{std::move(*encoded), static_cast<std::uint8_t>(quality), false};
    } else if (new_best) {
      best_fit = TargetOutcome{std::move(*encoded), static_cast<std::uint8_t>(quality), true};
    }
  }
  if (best_fit) return std::move(*best_fit);
  // The loop runs at least once (5 <= 95), so smallest is always set here, with reached false.
  return std::move(*smallest);
}

Result<TargetOutcome> find_quality_for_target(const RgbaBuffer& image, std::string_view format,
                                              std::uint64_t target_bytes,
                                              const EncodingFinish& finish, unsigned threads) {
  return search_quality(target_bytes,
                        [&](std::uint8_t quality) -> Result<std::vector<std::uint8_t>> {
                          auto encoded = encode_image(image, format, quality, false, threads);
                          // With no `finish`, the encoding is measured as made; a failed encode
                          // passes through unchanged.
                          if (!encoded.ok() || !finish) return encoded;
                          return finish(std::move(encoded).value());
                        });
}

}  // namespace kel
