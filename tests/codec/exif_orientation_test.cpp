#include "codec/exif_orientation.hpp"

#include <gtest/gtest.h>

#include "support/image_fixtures.hpp"

namespace kel {
namespace {

using test::make_exif;

TEST(ExifOrientation, ReadsEveryValueInBothByteOrders) {
  for (bool big_endian : {false, true}) {
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const auto block = make_exif(orientation, big_endian);
      EXPECT_EQ(exif_orientation(block), orientation)
          << "orientation " << orientation << (big_endian ? " MM" : " II");
    }
  }
}

TEST(ExifOrientation, AcceptsTheApp1Prefix) {
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  const auto tiff = make_exif(6, true);
  block.insert(block.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(exif_orientation(block), 6);
}

TEST(ExifOrientation, AbsentForMissingOrUnusableTags) {
  auto with_value = [](std::uint16_t value) {
    auto block = make_exif(1, false);
    // The orientation entry is the second of IFD0: 8 + 2 + 12 bytes in, value at +8.
    block[8 + 2 + 12 + 8] = static_cast<std::uint8_t>(value);
    block[8 + 2 + 12 + 9] = static_cast<std::uint8_t>(value >> 8);
    return block;
  };
  auto with_type = [](std::uint16_t type) {
    auto block = make_exif(3, false);
    block[8 + 2 + 12 + 2] = static_cast<std::uint8_t>(type);
    return block;
  };
  auto with_ifd_offset = [](std::uint8_t offset) {
    auto block = make_exif(3, false);
    block[4] = offset;
    return block;
  };
  auto with_entry_count = [](std::uint16_t count) {
    auto block = make_exif(0, false);
    block[8] = static_cast<std::uint8_t>(count);
    block[9] = static_cast<std::uint8_t>(count >> 8);
    return block;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"no orientation tag", make_exif(0, false)},
      {"value 0", with_value(0)},
      {"value 9", with_value(9)},
      {"LONG instead of SHORT", with_type(4)},
      {"IFD beyond the block", with_ifd_offset(200)},
      {"entry count beyond the block", with_entry_count(0xFFFF)},
      {"not TIFF", {'X', 'X', 42, 0, 8, 0, 0, 0, 0, 0}},
      {"wrong magic", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}},
      {"prefix only", {'E', 'x', 'i', 'f', 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(exif_orientation(c.block), std::nullopt) << c.name;
}

TEST(ExifOrientation, AnOverstatedEntryCountStillFindsTheEntriesPresent) {
  auto block = make_exif(7, true);
  block[8] = 0xFF;  // big-endian count 0xFF02
  EXPECT_EQ(exif_orientation(block), 7);
}

TEST(ExifOrientation, EveryCutOfABlockStaysInBounds) {
  for (bool big_endian : {false, true}) {
    const auto block = make_exif(5, big_endian);
    for (std::size_t length = 0; length < block.size(); ++length) {
      // A copy of exactly `length` bytes, so the sanitizer sees any read past it.
      const std::vector<std::uint8_t> cut(block.begin(),
                                          block.begin() + static_cast<std::ptrdiff_t>(length));
      const auto value = exif_orientation(cut);
      // The value is complete once the entry's value bytes are in.
      if (length >= 8 + 2 + 12 + 10) {
        EXPECT_EQ(value, 5) << length;
      } else {
        EXPECT_EQ(value, std::nullopt) << length;
      }
    }
  }
}

}  // namespace
}  // namespace kel
