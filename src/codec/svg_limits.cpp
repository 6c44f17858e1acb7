/*
 * Derives the SVG renderer's processor-time and memory budgets from the text length and the pixel
 * count, clamps a figure to the hard RLIMIT_DATA limit, and finds a document's text length from
 * its file, reading the gzip trailer when there is one.
 */
#include "codec/svg_limits.hpp"

#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "base/fd_io.hpp"

namespace kel {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

}  // namespace

SvgLimits svg_parse_limits(std::uint64_t text_bytes) {
  // For 4 MiB of text: 3000 + 4194304 * 1000 / 4194304 = 4000 ms, and 32 MiB + 64 * 4 MiB = 288
  // MiB.
  return {3000 + text_bytes * 1000 / (4 * kMiB), 32 * kMiB + 64 * text_bytes};
}

SvgLimits svg_draw_limits(std::uint64_t text_bytes, std::uint64_t pixels) {
  const SvgLimits parse = svg_parse_limits(text_bytes);
  const std::uint64_t surface = 4 * pixels;
  // Each surface is 4 bytes a pixel; the six extra surfaces are capped at 1 GiB.
  return {parse.processor_ms + 2000 + pixels / 8000,
          parse.memory + 32 * kMiB + 2 * surface + std::min(6 * surface, 1024 * kMiB)};
}

std::uint64_t within_hard_memory_limit(std::uint64_t bytes) {
  rlimit limit{};
  // An unreadable or unlimited hard limit leaves `bytes` as it is.
  if (::getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_max == RLIM_INFINITY) return bytes;
  return std::min<std::uint64_t>(bytes, limit.rlim_max);
}

std::optional<std::uint64_t> svg_text_size(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::array<std::uint8_t, 2> magic{};
  // A file under 18 bytes, one whose first two bytes cannot be read, or one without the gzip magic
  // counts by its own size.
  if (size < 18 || !pread_all(fd, 0, magic) || magic[0] != 0x1F || magic[1] != 0x8B) return size;
  // A gzip member ends with the length of its data, modulo 2^32, little-endian.
  std::array<std::uint8_t, 4> trailer{};
  if (!pread_all(fd, size - 4, trailer)) return std::nullopt;
  return std::uint64_t{trailer[0]} | std::uint64_t{trailer[1]} << 8 |
         std::uint64_t{trailer[2]} << 16 | std::uint64_t{trailer[3]} << 24;
}

}  // namespace kel
