#include "codec/svg_limits.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/fd_io.hpp"

namespace kel {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

std::uint64_t hard_limit(int resource) {
  rlimit limit{};
  if (::getrlimit(resource, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return UINT64_MAX;
  return limit.rlim_max;
}

}  // namespace

SvgLimits svg_parse_limits(std::uint64_t text_bytes) {
  return {3000 + text_bytes * 1000 / (4 * kMiB), 32 * kMiB + 64 * text_bytes};
}

SvgLimits svg_draw_limits(std::uint64_t text_bytes, std::uint64_t pixels) {
  const SvgLimits parse = svg_parse_limits(text_bytes);
  const std::uint64_t surface = 4 * pixels;
  return {parse.processor_ms + 2000 + pixels / 8000,
          parse.memory + 32 * kMiB + 2 * surface + std::min(6 * surface, 1024 * kMiB)};
}

SvgLimits within_hard_limits(SvgLimits limits) {
  const std::uint64_t seconds = hard_limit(RLIMIT_CPU);
  if (seconds != UINT64_MAX) {
    const std::uint64_t usable_ms = seconds > 1 ? (seconds - 1) * 1000 : 1000;
    limits.processor_ms = std::min(limits.processor_ms, usable_ms);
  }
  limits.memory = std::min(limits.memory, hard_limit(RLIMIT_DATA));
  return limits;
}

std::optional<std::uint64_t> svg_text_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::array<std::uint8_t, 2> magic{};
  if (size < 18 || !pread_all(fd, 0, magic) || magic[0] != 0x1F || magic[1] != 0x8B) return size;
  // A gzip member ends with the length of its data, modulo 2^32, little-endian.
  std::array<std::uint8_t, 4> trailer{};
  if (!pread_all(fd, size - 4, trailer)) return std::nullopt;
  return std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 |
         std::uint64_t{trailer[2]} << 16 | std::uint64_t{trailer[3]} << 24;
}

}  // namespace kel
