/*
 * Rejects a zero side as corrupt, then any width times height above MAX_IMAGE_PIXELS as too large.
 */
#include "codec/image.hpp"

#include "codec/messages.hpp"

namespace kel {

Status check_dimensions(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return fail(std::string(msg::kCorruptImage));
  // Multiplied in 64 bits so it cannot wrap: 16,384 x 16,384 gives 268,435,456, just over the
  // limit.
  if (std::uint64_t{width} * height > MAX_IMAGE_PIXELS) return fail(std::string(msg::kTooLarge));
  return success();
}

}  // namespace kel
