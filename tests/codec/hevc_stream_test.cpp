#include "codec/hevc_stream.hpp"

#include <gtest/gtest.h>
#include <libheif/heif.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "codec/heif_fixture.hpp"

namespace kel {
namespace {

namespace fx = test::heif_fixture;
using Bytes = std::vector<std::uint8_t>;
using Spans = std::vector<std::span<const std::uint8_t>>;

// Bits written in order, then packed into a NAL unit with emulation prevention bytes put in
// wherever two zeros come before a byte of 3 or less.
class BitWriter {
 public:
  void bits(std::uint64_t value, int count) {
    for (int i = count - 1; i >= 0; --i) bits_.push_back(((value >> i) & 1) != 0);
  }
  void code(std::uint64_t value) {
    const std::uint64_t coded = value + 1;
    int length = 0;
    while ((coded >> length) > 1) ++length;
    bits(0, length);
    bits(coded, length + 1);
  }
  // With the stop bit when `stop`, else only the zeros that fill the last byte.
  Bytes unit(bool stop = true) const {
    std::vector<bool> all = bits_;
    if (stop) all.push_back(true);
    while (all.size() % 8 != 0) all.push_back(false);
    Bytes out;
    int zeros = 0;
    for (std::size_t at = 0; at < all.size(); at += 8) {
      std::uint8_t byte = 0;
      for (std::size_t i = 0; i < 8; ++i) byte = static_cast<std::uint8_t>(byte << 1 | all[at + i]);
      if (zeros >= 2 && byte <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(byte);
      zeros = byte == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  std::vector<bool> bits_;
};

struct SpsFields {
  int higher_layers = 0;
  std::uint32_t layer_flags = 0;  // a profile and a level flag per higher layer, in pairs
  std::uint64_t id = 0;
  std::uint64_t chroma_format = 1;
  std::uint64_t width = 640;
  std::uint64_t height = 480;
};

// A sequence parameter set, every skipped field set to ones, so that a field skipped wrongly
// shifts the size read; without `rest`, it ends with the height's last bit.
Bytes sps_unit(const SpsFields& fields, bool rest = true) {
  BitWriter out;
  out.bits(0x4201, 16);
  out.bits(0xF, 4);
  out.bits(static_cast<std::uint64_t>(fields.higher_layers), 3);
  out.bits(1, 1);
  out.bits(~0ull, 64);
  out.bits(~0ull, 32);
  for (int i = 0; i < fields.higher_layers; ++i) out.bits(fields.layer_flags >> (2 * i), 2);
  if (fields.higher_layers > 0) out.bits(0, 2 * (8 - fields.higher_layers));
  for (int i = 0; i < fields.higher_layers; ++i) {
    if ((fields.layer_flags >> (2 * i + 1) & 1) != 0) {
      out.bits(~0ull, 64);
      out.bits(~0ull, 24);
    }
    if ((fields.layer_flags >> (2 * i) & 1) != 0) out.bits(0xFF, 8);
  }
  out.code(fields.id);
  out.code(fields.chroma_format);
  if (fields.chroma_format == 3) out.bits(1, 1);
  out.code(fields.width);
  out.code(fields.height);
  if (!rest) return out.unit(false);
  out.bits(0xFFFF, 16);  // a conformance window, and more
  return out.unit();
}

TEST(HevcParameterSets, TheSizeIsReadPastEveryLayerOfTheProfile) {
  struct Case {
    std::string name;
    SpsFields fields;
  };
  std::vector<Case> cases = {{"one layer", {}}};
  for (int layers = 1; layers <= 6; ++layers) {
    for (const std::uint32_t flags : {0u, 0xAAAu, 0x555u, 0xFFFu}) {
      SpsFields fields;
      fields.higher_layers = layers;
      fields.layer_flags = flags & ((1u << (2 * layers)) - 1);
      cases.push_back(
          {std::to_string(layers) + " more layers, flags " + std::to_string(flags), fields});
    }
  }
  SpsFields full_chroma;
  full_chroma.chroma_format = 3;
  cases.push_back({"4:4:4", full_chroma});
  SpsFields large;
  large.id = 15;
  large.width = 16383;
  large.height = 0xFFFFFFFE;
  cases.push_back({"the largest codes", large});
  for (const Case& c : cases) {
    const auto size = read_hevc_sps_size(sps_unit(c.fields));
    ASSERT_TRUE(size.has_value()) << c.name;
    EXPECT_EQ(size->width, c.fields.width) << c.name;
    EXPECT_EQ(size->height, c.fields.height) << c.name;
  }
}

TEST(HevcParameterSets, AnUnreadableSetGivesNothing) {
  const auto with = [](auto change) {
    SpsFields fields;
    change(fields);
    return sps_unit(fields);
  };
  const Bytes through_height = sps_unit({}, false);
  struct Case {
    std::string name;
    Bytes unit;
  };
  std::vector<Case> cases = {
      {"seven more layers", with([](SpsFields& f) { f.higher_layers = 7; })},
      {"set id 16", with([](SpsFields& f) { f.id = 16; })},
      {"chroma format 4", with([](SpsFields& f) { f.chroma_format = 4; })},
      {"no width", with([](SpsFields& f) { f.width = 0; })},
      {"no height", with([](SpsFields& f) { f.height = 0; })},
      {"a width past 32 bits", with([](SpsFields& f) { f.width = 0x1FFFFFFFEull; })},
      {"zeros after the header",
       [] {
         Bytes unit = {0x42, 0x01};
         unit.resize(64);
         return unit;
       }()},
  };
  ASSERT_TRUE(read_hevc_sps_size(through_height).has_value());
  for (std::size_t size = 0; size < through_height.size(); ++size) {
    cases.push_back({"cut to " + std::to_string(size) + " bytes",
                     Bytes(through_height.begin(),
                           through_height.begin() + static_cast<std::ptrdiff_t>(size))});
  }
  for (const Case& c : cases) {
    const auto size = read_hevc_sps_size(c.unit);
    EXPECT_FALSE(size.has_value()) << c.name << " read as " << size->width << "x" << size->height;
  }
}

// Real streams from x265, as libheif stores them: the parameter sets in the configuration, the
// picture in the data. Every one of x265's sets carries emulation prevention bytes in its profile.
TEST(HevcStreams, RealStreamsGiveTheSizeCoded) {
  ASSERT_TRUE(fx::have_encoder(heif_compression_HEVC)) << "libheif has no HEVC encoder";
  struct Case {
    std::uint32_t width, height;
    std::string chroma;
  };
  for (const Case& c : std::vector<Case>{{64, 64, "420"},
                                         {1001, 751, "420"},
                                         {33, 17, "420"},
                                         {200, 120, "444"},
                                         {200, 120, "422"}}) {
    const std::string name =
        std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.chroma;
    fx::Spec spec;
    spec.width = static_cast<int>(c.width);
    spec.height = static_cast<int>(c.height);
    spec.parameters = {{"chroma", c.chroma}};
    const fx::CodedTile coded = fx::coded_picture(spec);
    const std::vector<Bytes> units = fx::configured_units(coded.hvcc);
    const auto sps = std::ranges::find_if(units, fx::is_parameter_set);
    ASSERT_NE(sps, units.end()) << name;
    const Bytes prevention = {0, 0, 3};
    ASSERT_NE(std::search(sps->begin(), sps->end(), prevention.begin(), prevention.end()),
              sps->end())
        << name;

    const auto configured =
        largest_configured_picture(std::span(coded.hvcc).subspan(8));  // after the box header
    ASSERT_TRUE(configured.ok()) << name << ": " << configured.error();
    ASSERT_TRUE(configured->has_value()) << name;
    const HevcPictureSize size = **configured;
    EXPECT_GE(size.width, c.width) << name;
    EXPECT_LT(size.width, c.width + 64) << name;
    EXPECT_GE(size.height, c.height) << name;
    EXPECT_LT(size.height, c.height + 64) << name;

    // The picture's data holds none; the same sets in the data give the same size, however the
    // data is split into extents.
    const auto data_only = largest_coded_picture({coded.data});
    ASSERT_TRUE(data_only.ok()) << name;
    EXPECT_FALSE(data_only->has_value()) << name;
    const Bytes in_band = fx::parameter_sets_in_band(coded, coded).data;
    for (std::size_t split = 0; split <= in_band.size(); split += 7) {
      const std::span<const std::uint8_t> all(in_band);
      const auto read = largest_coded_picture({all.first(split), {}, all.subspan(split)});
      ASSERT_TRUE(read.ok()) << name << " split at " << split;
      ASSERT_TRUE(read->has_value()) << name << " split at " << split;
      EXPECT_EQ((*read)->width, size.width) << name << " split at " << split;
      EXPECT_EQ((*read)->height, size.height) << name << " split at " << split;
    }
  }
}

// libheif hands over every unit up to the first length that runs past the data (it then refuses
// the whole stream) and every unit of the configuration; each side is the largest of any set.
TEST(HevcStreams, EverySetHandedOverCounts) {
  SpsFields wide_fields;
  wide_fields.width = 4096;
  wide_fields.height = 16;
  SpsFields tall_fields;
  tall_fields.width = 16;
  tall_fields.height = 4096;
  const Bytes wide = sps_unit(wide_fields);
  const Bytes tall = sps_unit(tall_fields);
  const Bytes other = {0x40, 0x01, 0x0C};  // a video parameter set's start
  const fx::CodedTile tile = fx::coded_tile();

  const Bytes both = fx::length_prefixed({other, wide, {}, tall});
  auto read = largest_coded_picture({both});
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->width, 4096u);
  EXPECT_EQ((*read)->height, 4096u);

  Bytes broken = fx::length_prefixed({wide});
  broken.insert(broken.end(), {0, 0, 1, 0});  // a length past the end, before a set
  const Bytes behind = fx::length_prefixed({tall});
  broken.insert(broken.end(), behind.begin(), behind.end());
  read = largest_coded_picture({broken});
  ASSERT_TRUE(read.ok() && read->has_value());
  EXPECT_EQ((*read)->height, 16u);

  const Bytes configured = fx::hvcc_with_units(tile.hvcc, {other, wide, tall});
  const auto from_configuration = largest_configured_picture(std::span(configured).subspan(8));
  ASSERT_TRUE(from_configuration.ok() && from_configuration->has_value());
  EXPECT_EQ((*from_configuration)->width, 4096u);
  EXPECT_EQ((*from_configuration)->height, 4096u);

  // Arrays that run past the box, or a set that cannot be read, are damage.
  Bytes cut = configured;
  cut.resize(cut.size() - 3);
  Bytes unreadable = fx::hvcc_with_units(tile.hvcc, {Bytes(wide.begin(), wide.begin() + 12)});
  for (const Bytes& hvcc : {cut, unreadable, Bytes(tile.hvcc.begin(), tile.hvcc.begin() + 20)}) {
    EXPECT_FALSE(largest_configured_picture(std::span(hvcc).subspan(8)).ok());
  }
  EXPECT_FALSE(
      largest_coded_picture({fx::length_prefixed({Bytes(wide.begin(), wide.begin() + 12)})}).ok());
}

}  // namespace
}  // namespace kel
