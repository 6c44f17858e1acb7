#pragma once
// PNG row filtering (filter method 0): the five filter types, and a choice per row made by the
// real deflated size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kel::png {

enum class RowFilter : std::uint8_t { None = 0, Sub = 1, Up = 2, Average = 3, Paeth = 4 };
inline constexpr int kRowFilterCount = 5;

// Unfiltered image rows, top to bottom without padding.
struct Scanlines {
  const std::uint8_t* data = nullptr;
  std::size_t row_bytes = 0;  // width x pixel_bytes
  std::uint32_t rows = 0;
  unsigned pixel_bytes = 0;  // 4 for RGBA, 1 for palette indices

  // The image data as filtered: a filter type byte, then the row's filtered bytes.
  std::size_t filtered_size() const { return (row_bytes + 1) * rows; }
};

// Filters every row with its own type from `filters` (one per row) into `out`, which holds
// `filtered_size()` bytes.
void filter_rows(const Scanlines& image, std::span<const RowFilter> filters,
                 std::span<std::uint8_t> out);

// For every row the type whose filtered row deflates shortest after the row above it (as
// filtered): cheap enough for large images, and close to trying whole filter sequences.
std::vector<RowFilter> trial_row_filters(const Scanlines& image);

}  // namespace kel::png
