// Reading a source container for its metadata, from memory or from its file.
#include <algorithm>

#include "base/fd_io.hpp"
#include "codec/metadata_internal.hpp"

namespace kel::meta {

// Fails when the span runs past size_. The second test subtracts rather than adds, so a huge `at`
// cannot wrap: with size_ 100, `at` 90 and 20 bytes fail because 20 > 10.
bool Source::read(std::uint64_t at, std::span<std::uint8_t> out) {
  if (at > size_ || out.size() > size_ - at) return false;
  // No descriptor means the bytes are held in memory in bytes_.
  if (fd_ < 0) {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(at), out.size(), out.begin());
    return true;
  }
  if (out.size() > kWindow) return pread_all(fd_, at, out);
  // On a miss the window is refilled starting at `at`, and is shorter near the end of the source.
  // Nearby header reads then share one pread.
  if (at < window_at_ || at + out.size() > window_at_ + window_.size()) {
    window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, size_ - at)));
    window_at_ = at;
    if (!pread_all(fd_, at, window_)) {
      // Emptied so that a failed fill covers no bytes afterwards.
      window_.clear();
      return false;
    }
  }
  std::copy_n(window_.begin() + static_cast<std::ptrdiff_t>(at - window_at_), out.size(),
              out.begin());
  return true;
}

std::optional<std::uint8_t> Source::byte(std::uint64_t at) {
  std::uint8_t value = 0;
  if (!read(at, {&value, 1})) return std::nullopt;
  return value;
}

std::optional<Bytes> Source::bytes(std::uint64_t at, std::uint64_t count) {
  // Checked before allocating, so a count past the end fails without building a huge buffer.
  if (at > size_ || count > size_ - at) return std::nullopt;
  Bytes out(static_cast<std::size_t>(count));
  if (!read(at, out)) return std::nullopt;
  return out;
}

}  // namespace kel::meta
