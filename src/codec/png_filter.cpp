#include "codec/png_filter.hpp"

#include <cstdlib>
#include <cstring>

#include "codec/deflate.hpp"

namespace kel::png {
namespace {

// Fast enough to try five filters on every row; the ranking it gives holds for level 12.
constexpr int kTrialLevel = 1;

std::uint8_t paeth_predictor(int left, int above, int upper_left) {
  const int p = left + above - upper_left;
  const int to_left = std::abs(p - left);
  const int to_above = std::abs(p - above);
  const int to_upper_left = std::abs(p - upper_left);
  if (to_left <= to_above && to_left <= to_upper_left) return static_cast<std::uint8_t>(left);
  if (to_above <= to_upper_left) return static_cast<std::uint8_t>(above);
  return static_cast<std::uint8_t>(upper_left);
}

// Writes the type byte and the filtered row to `out`. `above` is null on the first row, where
// the row above counts as zeros.
void filter_row(RowFilter filter, const std::uint8_t* row, const std::uint8_t* above,
                std::size_t length, unsigned bpp, std::uint8_t* out) {
  *out++ = static_cast<std::uint8_t>(filter);
  if (length == 0) return;  // an image no pixel wide has no samples, and no buffer for them
  const std::size_t lead = bpp < length ? bpp : length;  // bytes with no pixel to the left
  switch (filter) {
    case RowFilter::None:
      std::memcpy(out, row, length);
      return;
    case RowFilter::Sub:
      std::memcpy(out, row, lead);
      for (std::size_t i = lead; i < length; ++i) out[i] = row[i] - row[i - bpp];
      return;
    case RowFilter::Up:
      if (!above) {
        std::memcpy(out, row, length);
        return;
      }
      for (std::size_t i = 0; i < length; ++i) out[i] = row[i] - above[i];
      return;
    case RowFilter::Average:
      if (!above) {
        std::memcpy(out, row, lead);
        for (std::size_t i = lead; i < length; ++i) out[i] = row[i] - (row[i - bpp] >> 1);
        return;
      }
      for (std::size_t i = 0; i < lead; ++i) out[i] = row[i] - (above[i] >> 1);
      for (std::size_t i = lead; i < length; ++i) {
        out[i] = row[i] - ((row[i - bpp] + above[i]) >> 1);
      }
      return;
    case RowFilter::Paeth:
      if (!above) {  // the predictor is then the left byte: Sub
        std::memcpy(out, row, lead);
        for (std::size_t i = lead; i < length; ++i) out[i] = row[i] - row[i - bpp];
        return;
      }
      for (std::size_t i = 0; i < lead; ++i) out[i] = row[i] - above[i];
      for (std::size_t i = lead; i < length; ++i) {
        out[i] = row[i] - paeth_predictor(row[i - bpp], above[i], above[i - bpp]);
      }
      return;
  }
}

}  // namespace

void filter_rows(const Scanlines& image, std::span<const RowFilter> filters,
                 std::span<std::uint8_t> out) {
  const std::size_t stride = image.row_bytes + 1;
  for (std::uint32_t y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.data + y * image.row_bytes;
    const std::uint8_t* above = y ? row - image.row_bytes : nullptr;
    filter_row(filters[y], row, above, image.row_bytes, image.pixel_bytes, &out[y * stride]);
  }
}

std::vector<RowFilter> trial_row_filters(const Scanlines& image) {
  std::vector<RowFilter> chosen(image.rows, RowFilter::None);
  const std::size_t stride = image.row_bytes + 1;
  // The row above as it was filtered, then the candidate: deflated together, the candidate's
  // cost includes the matches it finds in the row above.
  std::vector<std::uint8_t> window(2 * stride);
  std::uint8_t* const candidate = window.data() + stride;
  Deflater deflater(kTrialLevel);
  for (std::uint32_t y = 0; y < image.rows; ++y) {
    const std::uint8_t* row = image.data + y * image.row_bytes;
    const std::uint8_t* above = y ? row - image.row_bytes : nullptr;
    const std::span<const std::uint8_t> trial =
        y ? std::span<const std::uint8_t>(window)
          : std::span<const std::uint8_t>(candidate, stride);
    std::size_t best_size = 0;
    for (int type = 0; type < kRowFilterCount; ++type) {
      const auto filter = static_cast<RowFilter>(type);
      filter_row(filter, row, above, image.row_bytes, image.pixel_bytes, candidate);
      const std::size_t size = deflater.deflated_size(trial);
      if (type == 0 || size < best_size) {
        best_size = size;
        chosen[y] = filter;
      }
    }
    filter_row(chosen[y], row, above, image.row_bytes, image.pixel_bytes, window.data());
  }
  return chosen;
}

}  // namespace kel::png
