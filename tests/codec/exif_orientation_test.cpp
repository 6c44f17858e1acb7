/*
 * Tests that exif_orientation reads the Orientation entry of an EXIF TIFF block, with or without
 * the Exif prefix and in both byte orders, and gives nothing for any entry, offset or length it
 * cannot use. Blocks come from make_exif or from tiff_with, which lays out IFD0 entry by entry,
 * and some are then patched byte by byte at known offsets. The last test ties decoding to
 * meta::reset_exif_orientation, so that whatever one reads, the other rewrites.
 */
#include "codec/exif_orientation.hpp"

#include <gtest/gtest.h>

#include "codec/metadata_internal.hpp"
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
  // The six-byte APP1 identifier (Exif and two zero bytes) goes in front of the TIFF header, so
  // the reader must skip it before it finds II or MM.
  std::vector<std::uint8_t> block = {'E', 'x', 'i', 'f', 0, 0};
  const auto tiff = make_exif(6, true);
  block.insert(block.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(exif_orientation(block), 6);
}

TEST(ExifOrientation, AbsentForMissingOrUnusableTags) {
  // Writes the value low byte first, which matches the II order of the block.
  auto with_value = [](std::uint16_t value) {
    auto block = make_exif(1, false);
    // The orientation entry is the second of IFD0: 8 + 2 + 12 bytes in, value at +8.
    block[8 + 2 + 12 + 8] = static_cast<std::uint8_t>(value);
    block[8 + 2 + 12 + 9] = static_cast<std::uint8_t>(value >> 8);
    return block;
  };
  auto with_type = [](std::uint16_t type) {
    auto block = make_exif(3, false);
    // Setting only the low byte of the type is enough in II order: 4 turns the entry into a LONG.
    block[8 + 2 + 12 + 2] = static_cast<std::uint8_t>(type);
    return block;
  };
  auto with_ifd_offset = [](std::uint8_t offset) {
    auto block = make_exif(3, false);
    // Byte 4 is the low byte of the little-endian IFD0 offset, normally 8. Setting it to 200
    // points past the end of the block.
    block[4] = offset;
    return block;
  };
  auto with_entry_count = [](std::uint16_t count) {
    // Starts from a block with no orientation tag, so reading on past the block because of a count
    // of 65535 can find nothing to return.
    auto block = make_exif(0, false);
    block[8] = static_cast<std::uint8_t>(count);
    block[9] = static_cast<std::uint8_t>(count >> 8);
    return block;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> block;
  };
  // Every case must give nullopt: a value of zero or above eight, a wrong type, an offset or count
  // past the end, a bad byte-order mark or magic, or an Exif prefix with nothing after it.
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
  // Byte 8 is the high byte of the big-endian count, so 2 becomes 0xFF02. The reader has to stop
  // at the end of the block rather than reject the whole IFD.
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
      // The entry counts once the whole of it is in.
      if (length >= 8 + 2 + 12 + 12) {
        EXPECT_EQ(value, 5) << length;
      } else {
        EXPECT_EQ(value, std::nullopt) << length;
      }
    }
  }
}

// One 12-byte IFD entry. The defaults make a valid Orientation entry (tag 0x0112, type 3 SHORT,
// count 1, value 6), and each case changes one field.
struct Entry {
  std::uint16_t tag = 0x0112;
  std::uint16_t type = 3;
  std::uint32_t count = 1;
  std::uint16_t value = 6;
};

// A TIFF header and IFD0 with the given entries, then a next-IFD offset of 0 and a tail.
std::vector<std::uint8_t> tiff_with(bool big_endian, const std::vector<Entry>& entries) {
  std::vector<std::uint8_t> b;
  // Writes the low 16 bits in the block's byte order. put32 orders the two halves the same way, so
  // 8 in MM comes out as 00 00 00 08.
  auto put16 = [&](std::uint32_t v) {
    const std::uint8_t hi = static_cast<std::uint8_t>(v >> 8), lo = static_cast<std::uint8_t>(v);
    b.push_back(big_endian ? hi : lo);
    b.push_back(big_endian ? lo : hi);
  };
  auto put32 = [&](std::uint32_t v) {
    put16(big_endian ? v >> 16 : v & 0xFFFF);
    put16(big_endian ? v & 0xFFFF : v >> 16);
  };
  b.push_back(big_endian ? 'M' : 'I');
  b.push_back(big_endian ? 'M' : 'I');
  put16(42);
  put32(8);
  put16(static_cast<std::uint32_t>(entries.size()));
  for (const Entry& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    put16(e.value);  // left-justified in the value field
    put16(0);
  }
  put32(0);
  b.insert(b.end(), {'t', 'a', 'i', 'l'});
  return b;
}

// Whatever decoding reads from an Orientation entry, the carried-over block has exactly that
// reset: a turned picture is set upright, an entry decoding ignores is left as it is.
TEST(ExifOrientation, DecodingAndTheResetReadTheSameEntry) {
  const Entry good;
  // A four-byte ASCII entry with a lower tag. It is placed ahead of the Orientation entry to show
  // that it is skipped, and it is used alone where no Orientation entry exists.
  const Entry other_tag{.tag = 0x010F, .type = 2, .count = 4, .value = 0};
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::optional<int> applied;
  };
  // applied is what decoding must return. The case where a bad first entry hides a good second one
  // shows that only the first Orientation entry counts.
  const std::vector<Case> cases = {
      {"one SHORT value", {other_tag, good}, 6},
      {"count 0", {Entry{.count = 0}}, std::nullopt},
      {"count 2", {Entry{.count = 2}}, std::nullopt},
      {"type LONG", {Entry{.type = 4}}, std::nullopt},
      {"type BYTE", {Entry{.type = 1}}, std::nullopt},
      {"value 0", {Entry{.value = 0}}, std::nullopt},
      {"value 9", {Entry{.value = 9}}, std::nullopt},
      {"a bad first entry hides a good second one", {Entry{.count = 2}, good}, std::nullopt},
      {"no Orientation entry", {other_tag}, std::nullopt},
  };
  for (bool big_endian : {false, true}) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> blocks;
    for (const Case& c : cases) blocks.emplace_back(c.name, tiff_with(big_endian, c.entries));
    // Offsets out of range: IFD0 past the end, entries past the end, an entry cut short.
    auto far_ifd = tiff_with(big_endian, {good});
    // The low byte of the IFD0 offset sits at byte 7 in MM and at byte 4 in II. Setting it to 0xF0
    // gives offset 240 in a 30-byte block.
    far_ifd[big_endian ? 7 : 4] = 0xF0;
    blocks.emplace_back("IFD0 beyond the block", far_ifd);
    auto many = tiff_with(big_endian, {other_tag});
    // Sets the high byte of a count of 1, giving 0x7F01 entries where only one is present.
    many[big_endian ? 8 : 9] = 0x7F;
    blocks.emplace_back("entry count beyond the block", many);
    auto cut = tiff_with(big_endian, {good});
    // Keeps 20 bytes: the header, the count and the first 10 of the entry's 12, so the value bytes
    // are there but the two bytes after them are not.
    cut.resize(8 + 2 + 10);
    blocks.emplace_back("entry cut after its value", cut);

    for (const auto& [name, block] : blocks) {
      const std::string label = std::string(name) + (big_endian ? " MM" : " II");
      const std::optional<int> decoded = exif_orientation(block);
      std::vector<std::uint8_t> carried = block;
      meta::reset_exif_orientation(carried);
      // A block that decodes must read 1 after the reset, with at most the two value bytes
      // changed. A block that does not decode must come back byte for byte.
      if (decoded) {
        EXPECT_EQ(exif_orientation(carried), 1) << label;
        std::size_t changed = 0;
        for (std::size_t i = 0; i < block.size(); ++i) changed += block[i] != carried[i];
        EXPECT_LE(changed, 2u) << label;
      } else {
        EXPECT_EQ(carried, block) << label;
      }
    }
    for (const Case& c : cases) {
      EXPECT_EQ(exif_orientation(tiff_with(big_endian, c.entries)), c.applied)
          << c.name << (big_endian ? " MM" : " II");
    }
  }
}

}  // namespace
}  // namespace kel
