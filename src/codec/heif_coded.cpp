#include "codec/heif_coded.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "codec/hevc_stream.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

Failure damaged() {
  return fail(std::string(msg::kDamaged));
}

// An encoder codes whole blocks of up to 64 x 64 and crops what lies past the picture with the
// conformance window, so a coded side may pass the recorded one by up to 63.
constexpr std::uint64_t kLargestCodingBlock = 64;

std::uint64_t in_whole_blocks(std::uint32_t side, std::uint64_t block) {
  return (std::uint64_t{side} + block - 1) / block * block;
}

// Each side within the recorded one rounded up to whole blocks of `block`, either way round:
// libheif's own writer records a turned picture's size turned.
bool coded_within(HevcPictureSize coded, HeifSize recorded, std::uint64_t block) {
  const auto within = [&](std::uint32_t width, std::uint32_t height) {
    return coded.width <= in_whole_blocks(width, block) &&
           coded.height <= in_whole_blocks(height, block);
  };
  return within(recorded.width, recorded.height) || within(recorded.height, recorded.width);
}

using Extents = std::vector<std::span<const std::uint8_t>>;
using ExtentsKey = std::vector<std::pair<const std::uint8_t*, std::size_t>>;

// The pictures of each configuration and of each item's data, read once each.
class CodedStreams {
 public:
  explicit CodedStreams(std::size_t file_size) : unread_(file_size) {}

  Result<MaybeHevcPicture> largest(const HeifItem& item) {
    auto configured = configuration(item.hvcc);
    if (!configured) return configured;
    auto coded = data(item.extents ? *item.extents : Extents{});
    if (!coded) return coded;
    return larger_picture(*configured, *coded);
  }

 private:
  Result<MaybeHevcPicture> configuration(std::span<const std::uint8_t> hvcc) {
    if (const auto known = configurations_.find(hvcc.data()); known != configurations_.end()) {
      return known->second;
    }
    auto read = largest_configured_picture(hvcc);
    if (read) configurations_.emplace(hvcc.data(), *read);
    return read;
  }

  Result<MaybeHevcPicture> data(const Extents& extents) {
    ExtentsKey key;
    std::uint64_t size = 0;
    for (const auto& extent : extents) {
      key.emplace_back(extent.data(), extent.size());
      size += extent.size();
    }
    if (const auto known = streams_.find(key); known != streams_.end()) return known->second;
    if (size > unread_) return damaged();
    unread_ -= size;
    auto read = largest_coded_picture(extents);
    if (read) streams_.emplace(std::move(key), *read);
    return read;
  }

  std::uint64_t unread_;
  std::map<const std::uint8_t*, MaybeHevcPicture> configurations_;
  std::map<ExtentsKey, MaybeHevcPicture> streams_;
};

}  // namespace

Result<CodedPictures> check_coded_pictures(const HeifItems& items,
                                           const std::set<std::uint32_t>& ids,
                                           std::size_t file_size) {
  CodedStreams streams(file_size);
  CodedPictures coded;
  for (const std::uint32_t id : ids) {
    const auto item = items.find(id);
    if (item == items.end() || item->second.type != "hvc1") continue;
    const auto picture = streams.largest(item->second);
    if (!picture) return picture.failure();
    // Without a parameter set libde265 builds nothing.
    if (!*picture) continue;
    // An item that records no size records none to hold the picture to.
    const HeifSize recorded = item->second.recorded_size.value_or(HeifSize{});
    if (!coded_within(**picture, recorded, kLargestCodingBlock)) return damaged();
    coded.largest_pixels =
        std::max(coded.largest_pixels, std::uint64_t{(*picture)->width} * (*picture)->height);
    coded.past_recorded_size = coded.past_recorded_size || !coded_within(**picture, recorded, 1);
  }
  return coded;
}

}  // namespace kel
