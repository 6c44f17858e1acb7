#include "codec/hevc_stream.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "codec/messages.hpp"

namespace kel {
namespace {

using Bytes = std::span<const std::uint8_t>;

constexpr std::uint32_t kSpsUnitType = 33;

// The bits of a NAL unit with its emulation prevention bytes (a 3 after two zeros) left out, as
// libde265 removes them; a read past the end leaves the reader failed.
class RbspBits {
 public:
  explicit RbspBits(Bytes unit) : unit_(unit) {}

  bool ok() const { return ok_; }

  std::uint64_t bits(int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 1 | bit();
    return value;
  }

  // Exp-Golomb coded; more than 31 leading zeros make no 32-bit value.
  std::uint64_t unsigned_code() {
    int zeros = 0;
    while (ok_ && bit() == 0) {
      if (++zeros > 31) ok_ = false;
    }
    if (!ok_) return 0;
    return (std::uint64_t{1} << zeros) - 1 + bits(zeros);
  }

 private:
  std::uint32_t bit() {
    if (left_ == 0 && !next_byte()) {
      ok_ = false;
      return 0;
    }
    --left_;
    return (byte_ >> left_) & 1;
  }

  bool next_byte() {
    while (at_ < unit_.size()) {
      const std::uint8_t byte = unit_[at_++];
      if (zeros_ >= 2 && byte == 3) {
        zeros_ = 0;
        continue;
      }
      zeros_ = byte == 0 ? zeros_ + 1 : 0;
      byte_ = byte;
      left_ = 8;
      return true;
    }
    return false;
  }

  Bytes unit_;
  std::size_t at_ = 0;
  int zeros_ = 0;
  std::uint8_t byte_ = 0;
  int left_ = 0;
  bool ok_ = true;
};

bool is_sps(Bytes unit) {
  return unit.size() >= 2 && ((unit[0] >> 1) & 0x3F) == kSpsUnitType;
}

Failure damaged() {
  return fail(std::string(msg::kDamaged));
}

// Takes a NAL unit into `largest` when it is a sequence parameter set; false when it cannot be
// read.
bool take_unit(Bytes unit, MaybeHevcPicture& largest) {
  if (!is_sps(unit)) return true;
  const MaybeHevcPicture size = read_hevc_sps_size(unit);
  largest = larger_picture(largest, size);
  return size.has_value();
}

// Big-endian numbers read in order from bytes that may lie in several extents.
class ExtentReader {
 public:
  explicit ExtentReader(const std::vector<Bytes>& extents) : extents_(extents) {
    for (const Bytes& extent : extents_) left_ += extent.size();
  }

  std::uint64_t left() const { return left_; }

  // Copies up to out.size() of the next bytes without moving on; how many there were.
  std::size_t peek(std::span<std::uint8_t> out) const {
    std::size_t copied = 0;
    std::size_t offset = offset_;
    for (std::size_t part = part_; part < extents_.size() && copied < out.size(); ++part) {
      const Bytes extent = extents_[part].subspan(offset);
      const std::size_t count = std::min(extent.size(), out.size() - copied);
      std::copy_n(extent.begin(), count, out.begin() + static_cast<std::ptrdiff_t>(copied));
      copied += count;
      offset = 0;
    }
    return copied;
  }

  // Moves `count` bytes on; at most left().
  void skip(std::uint64_t count) {
    left_ -= count;
    while (count > 0) {
      const std::uint64_t here = extents_[part_].size() - offset_;
      if (count < here) {
        offset_ += static_cast<std::size_t>(count);
        return;
      }
      count -= here;
      ++part_;
      offset_ = 0;
    }
  }

 private:
  const std::vector<Bytes>& extents_;
  std::uint64_t left_ = 0;
  std::size_t part_ = 0;
  std::size_t offset_ = 0;
};

// A parameter set's size comes within its first bytes: the header, a profile, tier and level of
// at most seven layers, and four codes.
constexpr std::size_t kSpsBytesRead = 1024;

}  // namespace

MaybeHevcPicture read_hevc_sps_size(Bytes nal_unit) {
  RbspBits bits(nal_unit);
  bits.bits(16);  // NAL unit header
  bits.bits(4);   // video parameter set id
  // Temporal sub-layers above the lowest; the format allows six.
  const auto higher_layers = static_cast<int>(bits.bits(3));
  bits.bits(1);  // temporal id nesting
  if (higher_layers > 6) return std::nullopt;
  // profile_tier_level: the general profile (88 bits) and level, the sub-layers' flags, padded to
  // eight pairs, then each sub-layer's profile and level where its flags say so.
  bits.bits(88);
  bits.bits(8);
  std::array<bool, 6> profile_present{}, level_present{};
  for (int i = 0; i < higher_layers; ++i) {
    profile_present[i] = bits.bits(1) != 0;
    level_present[i] = bits.bits(1) != 0;
  }
  if (higher_layers > 0) bits.bits(2 * (8 - higher_layers));
  for (int i = 0; i < higher_layers; ++i) {
    if (profile_present[i]) bits.bits(88);
    if (level_present[i]) bits.bits(8);
  }
  const std::uint64_t id = bits.unsigned_code();
  const std::uint64_t chroma_format = bits.unsigned_code();
  if (chroma_format == 3) bits.bits(1);  // separate colour planes
  const std::uint64_t width = bits.unsigned_code();
  const std::uint64_t height = bits.unsigned_code();
  if (!bits.ok() || id > 15 || chroma_format > 3 || width == 0 || height == 0 ||
      width > UINT32_MAX || height > UINT32_MAX) {
    return std::nullopt;
  }
  return HevcPictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

Result<MaybeHevcPicture> largest_configured_picture(Bytes hvcc) {
  // 22 bytes of configuration, then the arrays: a type, a count, and units behind 16-bit
  // lengths (libheif skips the empty ones).
  constexpr std::size_t kArraysAt = 22;
  MaybeHevcPicture largest;
  if (hvcc.empty()) return largest;
  if (hvcc.size() <= kArraysAt) return damaged();
  std::size_t at = kArraysAt;
  const std::uint32_t arrays = hvcc[at++];
  const auto u16 = [&](std::uint32_t& value) {
    if (hvcc.size() - at < 2) return false;
    value = std::uint32_t{hvcc[at]} << 8 | hvcc[at + 1];
    at += 2;
    return true;
  };
  for (std::uint32_t array = 0; array < arrays; ++array) {
    std::uint32_t units = 0;
    if (at == hvcc.size()) return damaged();
    ++at;  // the array's unit type; libde265 goes by each unit's own header
    if (!u16(units)) return damaged();
    for (std::uint32_t i = 0; i < units; ++i) {
      std::uint32_t length = 0;
      if (!u16(length) || hvcc.size() - at < length) return damaged();
      if (!take_unit(hvcc.subspan(at, length), largest)) return damaged();
      at += length;
    }
  }
  return largest;
}

Result<MaybeHevcPicture> largest_coded_picture(const std::vector<Bytes>& data) {
  MaybeHevcPicture largest;
  ExtentReader reader(data);
  std::array<std::uint8_t, kSpsBytesRead> unit{};
  while (reader.left() >= 4) {
    std::array<std::uint8_t, 4> field{};
    reader.peek(field);
    reader.skip(4);
    const std::uint32_t length = std::uint32_t{field[0]} << 24 | std::uint32_t{field[1]} << 16 |
                                 std::uint32_t{field[2]} << 8 | field[3];
    if (length > reader.left()) break;
    const std::size_t copied =
        reader.peek(std::span(unit).first(std::min<std::size_t>(length, kSpsBytesRead)));
    if (!take_unit(std::span(unit).first(copied), largest)) return damaged();
    reader.skip(length);
  }
  return largest;
}

MaybeHevcPicture larger_picture(MaybeHevcPicture a, MaybeHevcPicture b) {
  if (!a) return b;
  if (!b) return a;
  return HevcPictureSize{std::max(a->width, b->width), std::max(a->height, b->height)};
}

}  // namespace kel
