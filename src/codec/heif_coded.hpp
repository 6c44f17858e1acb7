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
// otherwise the result is the pixels of the largest picture built (0 for none). Each item is read
// once, data that several items share once, and more data than the file holds in all (extents
// laid over one another) is refused as damaged too.
Result<std::uint64_t> check_coded_pictures(const HeifItems& items,
                                           const std::set<std::uint32_t>& ids,
                                           std::size_t file_size);

}  // namespace kel
