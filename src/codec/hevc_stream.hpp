#pragma once
// The coded picture sizes of an HEVC stream as libheif 1.15 hands it to libde265: the NAL units
// of the 'hvcC' property's arrays, then those of the item's data, each behind a 4-byte length
// whatever the property declares as the length size (libheif reads no other). libde265 builds
// each picture at the size of a sequence parameter set, whatever the container says.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.hpp"

namespace kel {

struct HevcPictureSize {
  std::uint32_t width = 0;  // luma samples, before the conformance window crops them
  std::uint32_t height = 0;
};

using MaybeHevcPicture = std::optional<HevcPictureSize>;

// The size a sequence parameter set NAL unit (its 2-byte header first, emulation prevention
// bytes still in) gives; nothing when it ends, or a field leaves its range, before the size.
MaybeHevcPicture read_hevc_sps_size(std::span<const std::uint8_t> nal_unit);

// The largest size the sequence parameter sets among the NAL arrays of an 'hvcC' box body give
// (each side the largest of any), or nothing when there are none. Arrays that run past the box,
// or a parameter set that cannot be read, give "图片已损坏或格式不完整".
Result<MaybeHevcPicture> largest_configured_picture(std::span<const std::uint8_t> hvcc);

// The same for an item's data, its extents in order: NAL units behind 4-byte lengths, up to the
// first length that runs past the end (libheif then refuses the whole stream).
Result<MaybeHevcPicture> largest_coded_picture(
    const std::vector<std::span<const std::uint8_t>>& data);

// Each side the larger of the two.
MaybeHevcPicture larger_picture(MaybeHevcPicture a, MaybeHevcPicture b);

}  // namespace kel
