#pragma once
// The coded HEVC pictures a HEIF decode hands to libde265, held to the sizes their items record.
#include <cstddef>
#include <cstdint>
#include <set>

#include "base/result.hpp"
#include "codec/heif_items.hpp"

namespace kel {

// libde265 builds each coded picture at the size its parameter sets give, whatever its item
// records, and libheif does not compare the two. Of the HEVC items among `ids` (read from a file
// of `file_size` bytes), one coded larger than it records, beyond the whole coding blocks an
// encoder adds, or with a parameter set that cannot be read, gives "图片已损坏或格式不完整";
// otherwise the result tells the largest picture built. Each item is read once, data that several
// items share once, and more data than the file holds in all (extents laid over one another) is
// refused as damaged too.
struct CodedPictures {
  std::uint64_t largest_pixels = 0;  // 0 for none
  // Some picture is coded in whole blocks past its recorded size: libheif 1.15 pastes a grid's
  // tiles whole, so such a tile reaches into its neighbour's cell.
  bool past_recorded_size = false;
};
Result<CodedPictures> check_coded_pictures(const HeifItems& items,
                                           const std::set<std::uint32_t>& ids,
                                           std::size_t file_size);

}  // namespace kel
