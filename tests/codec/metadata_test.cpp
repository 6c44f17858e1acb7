/*
 * Exercises copy_metadata, which takes EXIF and ICC blocks from a source image file and writes
 * them into an already encoded output file. It also covers the lower-level read_metadata,
 * read_file_metadata, read_webp_chunks and exif_tiff_block. Files are built by the fixture
 * encoders through file_of and checked by parsing them back through read_back, with local walkers
 * for JPEG markers and RIFF chunks. The expected EXIF is usually test::upright of the source
 * block, and a nullopt result means the output keeps its plain encoding. Parameterised suites
 * cover every container pair, layouts, size limits and cut or damaged inputs.
 */
#include "codec/metadata.hpp"

#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/container_fixtures.hpp"
#include "codec/encoder_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using test::Bytes;
using test::ExifSpec;
using test::Metadata;
using test::ReadBack;
using test::WebpKind;

// The three containers that serve both as sources and as outputs here; AVIF and TIFF outputs are
// given only as raw bytes.
enum class Container { Jpeg, Png, Webp };

// Names used in test case names and failure messages. The returns after the switch are reached
// only by values outside the enum.
std::string container_name(Container c) {
  switch (c) {
    case Container::Jpeg:
      return "Jpeg";
    case Container::Png:
      return "Png";
    case Container::Webp:
      return "Webp";
  }
  return "?";
}

// Encodes `image` with the fixture encoder for `c`, embedding whatever blocks `metadata` points
// at. WebP is always the lossy kind here.
Bytes file_of(Container c, const RgbaBuffer& image, Metadata metadata = {}) {
  switch (c) {
    case Container::Jpeg:
      return test::jpeg_file(image, metadata);
    case Container::Png:
      return test::png_file(image, metadata);
    case Container::Webp:
      return test::webp_file(image, WebpKind::Lossy, metadata);
  }
  return {};
}

// Parses `file` with the reader for its container. nullopt means the file no longer decodes, which
// several tests assert against.
std::optional<ReadBack> read_back(Container c, const Bytes& file) {
  switch (c) {
    case Container::Jpeg:
      return test::read_back_jpeg(file);
    case Container::Png:
      return test::read_back_png(file);
    case Container::Webp:
      return test::read_back_webp(file);
  }
  return std::nullopt;
}

// Built once on first use and kept for every test in the process.
const RgbaBuffer& source_image() {
  static const RgbaBuffer image = test::photo_like(40, 30);
  return image;
}

// The output is smaller than the source, as after a resize, so sizes cannot come from the source.
const RgbaBuffer& output_image() {
  static const RgbaBuffer image = test::photo_like(21, 17);
  return image;
}

// Marker codes of a JPEG's segments up to the first scan, walked here on their own, and where
// that scan begins.
struct JpegHead {
  std::vector<int> markers;
  std::size_t scan = 0;
};

// Starts after the two-byte SOI and jumps from segment to segment by the big-endian length at
// at+2, which counts its own two bytes. A segment at 2 with length 16 puts the next marker at 20.
// The walk ends at SOS (0xDA), at a byte that is not 0xFF, or when fewer than four bytes remain.
// `scan` stays 0 if SOS was never reached, since no segment can start at offset 0.
JpegHead jpeg_head(const Bytes& file) {
  JpegHead head;
  for (std::size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF;) {
    head.markers.push_back(file[at + 1]);
    if (file[at + 1] == 0xDA) {
      head.scan = at;
      break;
    }
    at += 2 + (file[at + 2] << 8 | file[at + 3]);
  }
  return head;
}

std::vector<int> jpeg_markers(const Bytes& file) {
  return jpeg_head(file).markers;
}

// ---------------------------------------------------------------------------------------------
// Every source container into every output container, both EXIF byte orders.

struct CarryCase {
  Container source;
  Container output;
  bool little_endian;
};

class MetadataCarryTest : public ::testing::TestWithParam<CarryCase> {};

// For each source, output and byte order, the source carries both blocks and the output none. The
// result must still decode at the output's own size, with the orientation-reset EXIF and the
// profile unchanged byte for byte.
TEST_P(MetadataCarryTest, ResetsOrientationAndCarriesProfile) {
  const auto [source_kind, output_kind, little] = GetParam();
  const Bytes exif = test::make_exif({.little_endian = little});
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes source = file_of(source_kind, source_image(), {&exif, &icc});
  const Bytes output = file_of(output_kind, output_image());

  const auto result = copy_metadata(source, output);
  ASSERT_TRUE(result.has_value());
  const auto back = read_back(output_kind, *result);
  ASSERT_TRUE(back.has_value()) << "the output no longer decodes";
  EXPECT_EQ(back->width, output_image().width);
  EXPECT_EQ(back->height, output_image().height);
  EXPECT_EQ(back->exif, test::upright(exif, little));
  EXPECT_EQ(back->icc, icc);
}

// Checks where the blocks land within each output's structure, not their content.
TEST_P(MetadataCarryTest, KeepsTheOutputsOwnLayout) {
  const auto [source_kind, output_kind, little] = GetParam();
  const Bytes exif = test::make_exif({.little_endian = little});
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes output = file_of(output_kind, output_image());
  const auto result = copy_metadata(file_of(source_kind, source_image(), {&exif, &icc}), output);
  ASSERT_TRUE(result.has_value());
  switch (output_kind) {
    case Container::Jpeg:
      // JFIF first, then EXIF, then the profile, then the encoder's own tables.
      ASSERT_GE(jpeg_markers(*result).size(), 4u);
      EXPECT_EQ(jpeg_markers(*result)[0], 0xE0);
      EXPECT_EQ(jpeg_markers(*result)[1], 0xE1);
      EXPECT_EQ(jpeg_markers(*result)[2], 0xE2);
      // The scan data is carried over byte for byte.
      ASSERT_NE(jpeg_head(output).scan, 0u);
      EXPECT_EQ(Bytes(result->begin() + jpeg_head(*result).scan, result->end()),
                Bytes(output.begin() + jpeg_head(output).scan, output.end()));
      break;
    case Container::Png: {
      // Only the first three chunks and the last one are pinned; the output's other chunks may sit
      // between them.
      const auto chunks = test::png_chunks(*result);
      ASSERT_GE(chunks.size(), 4u);
      EXPECT_EQ(chunks[0].type, "IHDR");
      EXPECT_EQ(chunks[1].type, "iCCP");
      EXPECT_EQ(chunks[2].type, "eXIf");
      EXPECT_EQ(chunks.back().type, "IEND");
      break;
    }
    case Container::Webp:
      // A lossy output gains a VP8X header, with the profile placed before the image data and EXIF
      // after it.
      EXPECT_EQ(test::riff_codes(*result),
                (std::vector<std::string>{"VP8X", "ICCP", "VP8 ", "EXIF"}));
      break;
  }
}

// 3 sources x 3 outputs x 2 byte orders give 18 cases.
std::vector<CarryCase> all_carry_cases() {
  std::vector<CarryCase> cases;
  for (Container s : {Container::Jpeg, Container::Png, Container::Webp}) {
    for (Container o : {Container::Jpeg, Container::Png, Container::Webp}) {
      for (bool little : {true, false}) cases.push_back({s, o, little});
    }
  }
  return cases;
}

// Names come out like JpegToPngIntel, where Intel means little-endian EXIF and Motorola
// big-endian.
INSTANTIATE_TEST_SUITE_P(AllContainers, MetadataCarryTest, ::testing::ValuesIn(all_carry_cases()),
                         [](const auto& info) {
                           return container_name(info.param.source) + "To" +
                                  container_name(info.param.output) +
                                  (info.param.little_endian ? "Intel" : "Motorola");
                         });

// ---------------------------------------------------------------------------------------------
// Orientation entries that are not reset.

struct UntouchedCase {
  std::string name;
  ExifSpec spec;
};

class OrientationUntouchedTest : public ::testing::TestWithParam<UntouchedCase> {};

// The source is always a JPEG. The same block goes into each output in turn, and equality with the
// input shows not one byte of it was rewritten.
TEST_P(OrientationUntouchedTest, CopiesTheBlockUnchanged) {
  const Bytes exif = test::make_exif(GetParam().spec);
  for (Container output : {Container::Jpeg, Container::Png, Container::Webp}) {
    const auto result = copy_metadata(file_of(Container::Jpeg, source_image(), {&exif}),
                                      file_of(output, output_image()));
    ASSERT_TRUE(result.has_value()) << container_name(output);
    const auto back = read_back(output, *result);
    ASSERT_TRUE(back.has_value()) << container_name(output);
    EXPECT_EQ(back->exif, exif) << container_name(output);
  }
}

// Orientation stored as TIFF type 4 (LONG) instead of SHORT, with a count of 2, or only in IFD1,
// the latter two also tried in big-endian order.
INSTANTIATE_TEST_SUITE_P(
    Cases, OrientationUntouchedTest,
    ::testing::Values(UntouchedCase{"TypeLong", {.orientation_type = 4}},
                      UntouchedCase{"TypeLongBigEndian",
                                    {.little_endian = false, .orientation_type = 4}},
                      UntouchedCase{"CountTwo", {.orientation_count = 2}},
                      UntouchedCase{"OnlyInSecondIfd", {.orientation_in_ifd1_only = true}},
                      UntouchedCase{"OnlyInSecondIfdBigEndian",
                                    {.little_endian = false, .orientation_in_ifd1_only = true}}),
    [](const auto& info) { return info.param.name; });

// The block's IFD offset is broken, yet it must still be carried whole rather than dropped.
TEST(OrientationReset, IfdOffsetOutsideTheBlockLeavesItAlone) {
  Bytes exif = test::make_exif({});
  exif[4] = 0xF0;  // first IFD far past the end
  const auto result = copy_metadata(file_of(Container::Png, source_image(), {&exif}),
                                    file_of(Container::Webp, output_image()));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(test::read_back_webp(*result)->exif, exif);
}

// The walk must stop at the block's end rather than refuse the block, because the block is still
// carried.
TEST(OrientationReset, EntryCountBeyondTheBlockStopsAtItsEnd) {
  Bytes exif = test::make_exif({.orientation_in_ifd1_only = true});
  exif[8] = 0xFF;  // IFD0 claims 255 entries; the scan must stay inside the bytes
  exif[9] = 0x00;
  const auto result = copy_metadata(file_of(Container::Png, source_image(), {&exif}),
                                    file_of(Container::Png, output_image()));
  ASSERT_TRUE(result.has_value());
  // Entry 4 onward reads IFD1's bytes as IFD0 entries; its Orientation is not at an entry
  // boundary of IFD0, so nothing changes.
  EXPECT_EQ(test::read_back_png(*result)->exif, exif);
}

// ---------------------------------------------------------------------------------------------
// WebP outputs: the extended layout.

struct WebpLayoutCase {
  std::string name;
  WebpKind output_kind;
  bool alpha_image;
  bool exif;
  bool icc;
  bool xmp_in_output;
  std::vector<std::string> codes;
  std::uint32_t flags;
};

class WebpLayoutTest : public ::testing::TestWithParam<WebpLayoutCase> {};

// Builds a 21 x 17 WebP output of the case's kind, optionally already holding XMP, and a JPEG
// source with the chosen blocks. It then checks chunk order, the VP8X flag byte (as reported and
// at its raw offset), the image size and which blocks came through.
TEST_P(WebpLayoutTest, WritesChunksInOrderWithFlags) {
  const auto& c = GetParam();
  const Bytes exif = test::make_exif({});
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes xmp = {'<', 'x', '/', '>'};
  const RgbaBuffer image = test::photo_like(21, 17, c.alpha_image);
  const Bytes output =
      test::webp_file(image, c.output_kind, {.xmp = c.xmp_in_output ? &xmp : nullptr});
  const Bytes source =
      test::jpeg_file(source_image(), {c.exif ? &exif : nullptr, c.icc ? &icc : nullptr});

  const auto result = copy_metadata(source, output);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(test::riff_codes(*result), c.codes);
  const auto back = test::read_back_webp(*result);
  ASSERT_TRUE(back.has_value()) << "the output no longer decodes";
  EXPECT_EQ(back->webp_flags, c.flags);
  // Offset 20 is the 12-byte RIFF header plus the 8-byte VP8X chunk header.
  EXPECT_EQ((*result)[20], c.flags);  // first byte of the VP8X data
  EXPECT_EQ(back->width, 21u);
  EXPECT_EQ(back->height, 17u);
  EXPECT_EQ(back->exif.has_value(), c.exif);
  EXPECT_EQ(back->icc.has_value(), c.icc);
  // The RIFF size counts everything after its own field.
  EXPECT_EQ(test::le32(*result, 4), result->size() - 8);
}

// Flags follow the VP8X bits: 0x20 profile, 0x10 alpha, 0x08 EXIF, 0x04 XMP. Both blocks give
// 0x28, adding alpha gives 0x38 and adding XMP gives 0x2C. A lossy image with alpha keeps ALPH
// just before VP8, and XMP already in the output stays after EXIF.
INSTANTIATE_TEST_SUITE_P(Cases, WebpLayoutTest,
                         ::testing::Values(WebpLayoutCase{"LossyBothKinds",
                                                          WebpKind::Lossy,
                                                          false,
                                                          true,
                                                          true,
                                                          false,
                                                          {"VP8X", "ICCP", "VP8 ", "EXIF"},
                                                          0x28},
                                           WebpLayoutCase{"LossyExifOnly",
                                                          WebpKind::Lossy,
                                                          false,
                                                          true,
                                                          false,
                                                          false,
                                                          {"VP8X", "VP8 ", "EXIF"},
                                                          0x08},
                                           WebpLayoutCase{"LossyProfileOnly",
                                                          WebpKind::Lossy,
                                                          false,
                                                          false,
                                                          true,
                                                          false,
                                                          {"VP8X", "ICCP", "VP8 "},
                                                          0x20},
                                           WebpLayoutCase{"LossyWithAlpha",
                                                          WebpKind::LossyAlpha,
                                                          true,
                                                          true,
                                                          true,
                                                          false,
                                                          {"VP8X", "ICCP", "ALPH", "VP8 ", "EXIF"},
                                                          0x38},
                                           WebpLayoutCase{"LosslessWithAlpha",
                                                          WebpKind::Lossless,
                                                          true,
                                                          true,
                                                          true,
                                                          false,
                                                          {"VP8X", "ICCP", "VP8L", "EXIF"},
                                                          0x38},
                                           WebpLayoutCase{"LosslessOpaque",
                                                          WebpKind::Lossless,
                                                          false,
                                                          false,
                                                          true,
                                                          false,
                                                          {"VP8X", "ICCP", "VP8L"},
                                                          0x20},
                                           WebpLayoutCase{"XmpStaysLast",
                                                          WebpKind::Lossy,
                                                          false,
                                                          true,
                                                          true,
                                                          true,
                                                          {"VP8X", "ICCP", "VP8 ", "EXIF", "XMP "},
                                                          0x2C}),
                         [](const auto& info) { return info.param.name; });

// The output already holds a 90-byte EXIF and a 200-byte profile. The result has exactly one chunk
// of each, holding the source's blocks, so old ones are replaced rather than kept alongside.
TEST(WebpOutput, ReplacesMetadataTheOutputAlreadyHas) {
  const Bytes old_exif = test::make_exif({.size = 90});
  const Bytes old_icc = test::make_icc("RGB ", 200);
  const Bytes exif = test::make_exif({.little_endian = false});
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes output = test::webp_file(output_image(), WebpKind::Lossy, {&old_exif, &old_icc});
  const auto result = copy_metadata(file_of(Container::Png, source_image(), {&exif, &icc}), output);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(test::riff_codes(*result), (std::vector<std::string>{"VP8X", "ICCP", "VP8 ", "EXIF"}));
  const auto back = test::read_back_webp(*result);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->exif, test::upright(exif, false));
  EXPECT_EQ(back->icc, icc);
}

TEST(WebpOutput, PadsAnOddLengthExifChunk) {
  const Bytes exif = test::make_exif({.size = 61});
  ASSERT_EQ(exif.size(), 61u);
  const auto result = copy_metadata(file_of(Container::Png, source_image(), {&exif}),
                                    file_of(Container::Webp, output_image()));
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(test::riff_codes(*result).back(), "EXIF");
  // The EXIF chunk is last: its header, 61 data bytes, one zero pad byte.
  const std::size_t header = result->size() - 8 - 62;
  EXPECT_EQ(std::string(result->begin() + header, result->begin() + header + 4), "EXIF");
  EXPECT_EQ(test::le32(*result, header + 4), 61u);
  EXPECT_EQ(result->back(), 0);
  // An even total also matches RIFF's rule that every chunk occupies an even number of bytes.
  EXPECT_EQ(result->size() % 2, 0u);
  const auto back = test::read_back_webp(*result);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->exif, test::upright(exif, true));
}

// ---------------------------------------------------------------------------------------------
// JPEG outputs.

TEST(JpegOutput, ReplacesAnExifSegmentTheOutputAlreadyHas) {
  // A 300-byte EXIF already in the JPEG output must be replaced, leaving a single EXIF segment
  // that holds the source's block.
  const Bytes old_exif = test::make_exif({.size = 300});
  const Bytes exif = test::make_exif({.little_endian = false});
  const auto result = copy_metadata(file_of(Container::Webp, source_image(), {&exif}),
                                    file_of(Container::Jpeg, output_image(), {&old_exif}));
  ASSERT_TRUE(result.has_value());
  const auto back = test::read_back_jpeg(*result);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->exif_segments, 1);
  EXPECT_EQ(back->exif, test::upright(exif, false));
}

TEST(JpegOutput, JoinsAndSplitsProfilesLargerThanOneSegment) {
  const Bytes icc = test::make_icc("RGB ", 150'000);  // libjpeg writes it as three APP2 segments
  const auto result = copy_metadata(file_of(Container::Jpeg, source_image(), {nullptr, &icc}),
                                    file_of(Container::Jpeg, output_image()));
  ASSERT_TRUE(result.has_value());
  const auto markers = jpeg_markers(*result);
  // At most 65,519 profile bytes fit in one APP2 segment, so 150,000 bytes need three. The
  // source's pieces must be rejoined exactly and split again the same way.
  EXPECT_EQ(std::count(markers.begin(), markers.end(), 0xE2), 3);
  const auto back = test::read_back_jpeg(*result);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->icc, icc);
  EXPECT_FALSE(back->exif.has_value());
}

// Sizes at and past what JPEG segments can hold: an EXIF block of 65,527 bytes fills one APP1
// segment. An ICC profile of 4 MiB, the largest carried, takes 65 APP2 segments; one byte more
// and it is carried nowhere.
struct SizeLimitCase {
  std::string name;
  std::size_t exif_size;
  std::size_t icc_size;
  Container output;
  bool exif_kept;
  bool icc_kept;
};

class SizeLimitTest : public ::testing::TestWithParam<SizeLimitCase> {};

// Each block is judged on its own size. In JpegExifOneTooLarge the EXIF is left out while the
// 560-byte profile still arrives.
TEST_P(SizeLimitTest, LeavesOutWhatDoesNotFit) {
  const auto& c = GetParam();
  const Bytes exif = test::make_exif({.size = c.exif_size});
  const Bytes icc = test::make_icc("RGB ", c.icc_size);
  // libwebp's muxer takes data of any size for the source.
  const Bytes source = test::webp_file(source_image(), WebpKind::Lossy, {&exif, &icc});
  const auto result = copy_metadata(source, file_of(c.output, output_image()));
  ASSERT_TRUE(result.has_value());
  const auto back = read_back(c.output, *result);
  ASSERT_TRUE(back.has_value()) << "the output no longer decodes";
  if (c.exif_kept) {
    EXPECT_EQ(back->exif, test::upright(exif, true));
  } else {
    EXPECT_FALSE(back->exif.has_value());
  }
  if (c.icc_kept) {
    EXPECT_EQ(back->icc, icc);
  } else {
    EXPECT_FALSE(back->icc.has_value());
  }
}

// 65,527 is the largest APP1 length, 65,535, less the two length bytes and the six-byte Exif
// prefix. PNG and WebP take 300,000-byte EXIF blocks, the WebP one odd-sized. The 4 MiB
// (4,194,304-byte) profile cap holds for every output.
INSTANTIATE_TEST_SUITE_P(
    Cases, SizeLimitTest,
    ::testing::Values(
        SizeLimitCase{"JpegLargestExif", 65'527, 560, Container::Jpeg, true, true},
        SizeLimitCase{"JpegExifOneTooLarge", 65'528, 560, Container::Jpeg, false, true},
        SizeLimitCase{"JpegExifFarTooLarge", 300'000, 560, Container::Jpeg, false, true},
        SizeLimitCase{"PngLargeExif", 300'000, 560, Container::Png, true, true},
        SizeLimitCase{"WebpLargeExif", 300'001, 560, Container::Webp, true, true},
        SizeLimitCase{"JpegLargestProfile", 100, 4u << 20, Container::Jpeg, true, true},
        SizeLimitCase{"JpegProfileOneTooLarge", 100, (4u << 20) + 1, Container::Jpeg, true, false},
        SizeLimitCase{"PngProfileOneTooLarge", 100, (4u << 20) + 1, Container::Png, true, false},
        SizeLimitCase{"WebpProfileOneTooLarge", 100, (4u << 20) + 1, Container::Webp, true, false}),
    [](const auto& info) { return info.param.name; });

TEST(JpegOutput, NothingThatFitsKeepsThePlainEncoding) {
  // 70,000 bytes is past the APP1 limit and there is no profile, so nothing can be added.
  // copy_metadata returns nullopt instead of an unchanged copy.
  const Bytes exif = test::make_exif({.size = 70'000});
  const Bytes source = test::webp_file(source_image(), WebpKind::Lossy, {&exif});
  EXPECT_FALSE(copy_metadata(source, file_of(Container::Jpeg, output_image())).has_value());
}

// ---------------------------------------------------------------------------------------------
// Profiles and sources that give nothing.

struct ProfileSpaceCase {
  std::string name;
  Container source;
  std::string colour_space;
};

class NonRgbProfileTest : public ::testing::TestWithParam<ProfileSpaceCase> {};

// For each output, a source with only the non-RGB profile yields nullopt. Adding EXIF yields a
// result carrying the EXIF alone.
TEST_P(NonRgbProfileTest, IsNotCarriedIntoRgbOutputs) {
  const auto& c = GetParam();
  const Bytes exif = test::make_exif({});
  const Bytes icc = test::make_icc(c.colour_space, 560);
  for (Container output : {Container::Jpeg, Container::Png, Container::Webp}) {
    const Bytes out = file_of(output, output_image());
    EXPECT_FALSE(copy_metadata(file_of(c.source, source_image(), {nullptr, &icc}), out).has_value())
        << container_name(output);
    const auto result = copy_metadata(file_of(c.source, source_image(), {&exif, &icc}), out);
    ASSERT_TRUE(result.has_value()) << container_name(output);
    const auto back = read_back(output, *result);
    ASSERT_TRUE(back.has_value()) << container_name(output);
    EXPECT_EQ(back->exif, test::upright(exif, true)) << container_name(output);
    EXPECT_FALSE(back->icc.has_value()) << container_name(output);
  }
}

// libpng refuses to write a profile that does not match the image, so PNG sources are left out.
INSTANTIATE_TEST_SUITE_P(Cases, NonRgbProfileTest,
                         ::testing::Values(ProfileSpaceCase{"JpegCmyk", Container::Jpeg, "CMYK"},
                                           ProfileSpaceCase{"JpegGray", Container::Jpeg, "GRAY"},
                                           ProfileSpaceCase{"WebpCmyk", Container::Webp, "CMYK"},
                                           ProfileSpaceCase{"WebpLab", Container::Webp, "Lab "}),
                         [](const auto& info) { return info.param.name; });

// Sources holding neither block give nullopt for every container.
TEST(MetadataSources, WithoutMetadataGiveNothing) {
  for (Container source : {Container::Jpeg, Container::Png, Container::Webp}) {
    EXPECT_FALSE(
        copy_metadata(file_of(source, source_image()), file_of(Container::Jpeg, output_image()))
            .has_value())
        << container_name(source);
  }
}

TEST(MetadataSources, OtherFormatsGiveNothing) {
  const Bytes output = file_of(Container::Jpeg, output_image());
  // Short headers of other image formats, an SVG document and an empty input; none of them is read
  // as a metadata source.
  const std::vector<std::string> sources = {"GIF89a\x01\x00\x01\x00\x00\x00\x00;",
                                            std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0", 14),
                                            std::string("II*\0\x08\0\0\0\0\0", 10),
                                            std::string("\0\0\0\x18"
                                                        "ftypheic\0\0\0\0heicmif1",
                                                        24),
                                            "<svg xmlns='http://www.w3.org/2000/svg'/>",
                                            ""};
  for (const auto& s : sources) {
    EXPECT_FALSE(copy_metadata(Bytes(s.begin(), s.end()), output).has_value()) << s;
  }
}

TEST(MetadataOutputs, AvifAndTiffKeepThePlainEncoding) {
  const Bytes exif = test::make_exif({});
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes source = file_of(Container::Jpeg, source_image(), {&exif, &icc});
  // Outputs other than JPEG, PNG and WebP keep their plain encoding even when the source has both
  // blocks.
  const std::vector<std::string> outputs = {std::string("\0\0\0\x1c"
                                                        "ftypavif\0\0\0\0avifmif1miaf",
                                                        28),
                                            std::string("II*\0\x08\0\0\0\0\0\0\0", 12),
                                            std::string("MM\0*\0\0\0\x08\0\0\0\0", 12)};
  for (const auto& o : outputs) {
    EXPECT_FALSE(copy_metadata(source, Bytes(o.begin(), o.end())).has_value());
  }
}

TEST(MetadataSources, DamagedPngChunkIsNotCarried) {
  const Bytes exif = test::make_exif({});
  const Bytes icc = test::make_icc("RGB ", 560);
  Bytes source = test::png_file(source_image(), {&exif, &icc});
  // Flip one byte inside the eXIf data so its CRC no longer matches (libpng writes the chunk
  // both before and after the image data).
  const std::string type = "eXIf";
  int damaged = 0;
  for (auto at = source.begin();
       (at = std::search(at, source.end(), type.begin(), type.end())) != source.end(); ++at) {
    // `at` points at the chunk type, so 4 + 12 lands 12 bytes into the data. XOR with 0x55 always
    // changes the byte, so the stored CRC no longer matches.
    at[4 + 12] ^= 0x55;
    ++damaged;
  }
  // Every copy is damaged, so the reader cannot fall back to an intact one.
  ASSERT_GT(damaged, 0);
  const auto result = copy_metadata(source, file_of(Container::Webp, output_image()));
  ASSERT_TRUE(result.has_value());
  const auto back = test::read_back_webp(*result);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->exif.has_value());
  // The profile in the same file is unaffected: one bad chunk drops only its own block.
  EXPECT_EQ(back->icc, icc);
}

// An iCCP chunk that inflates past 4 MiB is refused while inflating, not held in memory whole.
TEST(MetadataSources, PngProfileInflatingPastTheLimitIsNotCarried) {
  const Bytes exif = test::make_exif({});
  Bytes source = test::png_file(source_image(), {&exif});
  const Bytes huge = test::make_icc("RGB ", (4u << 20) + 4);
  uLongf packed_size = compressBound(static_cast<uLong>(huge.size()));
  // iCCP data is the profile name, its NUL terminator and compression method 0, followed by the
  // zlib stream.
  Bytes data = {'i', 'c', 'c', 0, 0};
  data.resize(5 + packed_size);
  ASSERT_EQ(compress2(data.data() + 5, &packed_size, huge.data(), huge.size(), 1), Z_OK);
  // compress2 shrinks packed_size to the real compressed length, and the vector is trimmed to
  // match.
  data.resize(5 + packed_size);
  Bytes chunk;
  // The length is big-endian and counts only the data.
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(std::uint8_t(data.size() >> shift));
  chunk.insert(chunk.end(), {'i', 'C', 'C', 'P'});
  chunk.insert(chunk.end(), data.begin(), data.end());
  // The CRC covers type and data, so it starts past the four length bytes.
  const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data() + 4, chunk.size() - 4));
  for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(std::uint8_t(crc >> shift));
  // 8 signature bytes plus IHDR's 25 bytes: 4 length, 4 type, 13 data, 4 CRC.
  source.insert(source.begin() + 8 + 25, chunk.begin(), chunk.end());  // behind IHDR

  const auto result = copy_metadata(source, file_of(Container::Webp, output_image()));
  ASSERT_TRUE(result.has_value());
  const auto back = test::read_back_webp(*result);
  ASSERT_TRUE(back.has_value());
  // EXIF from the same file still arrives even though its profile is refused.
  EXPECT_EQ(back->exif, test::upright(exif, true));
  EXPECT_FALSE(back->icc.has_value());
}

TEST(MetadataSources, WebpSourceWithRefusedExifStillGivesItsProfile) {
  // Ten bytes with neither a TIFF header nor an Exif prefix, so the EXIF is refused, yet the
  // profile must still come through.
  const Bytes not_exif = {'n', 'o', 't', ' ', 'e', 'x', 'i', 'f', '!', '!'};
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes source = test::webp_file(source_image(), WebpKind::Lossy, {&not_exif, &icc});
  const auto result = copy_metadata(source, file_of(Container::Png, output_image()));
  ASSERT_TRUE(result.has_value());
  const auto back = test::read_back_png(*result);
  ASSERT_TRUE(back.has_value());
  EXPECT_FALSE(back->exif.has_value());
  EXPECT_EQ(back->icc, icc);
}

// Cut and damaged files, as sources and as outputs: never a crash or a read past the bytes.
// Cut or damaged sources and outputs end in a whole file or in nothing: a result always reads
// back as the output's own image, a cut source carries each block whole or not at all, and no
// output that reads becomes one that does not.
TEST(MetadataRobustness, CutAndDamagedFilesAreHandled) {
  const Bytes exif = test::make_exif({});
  const Bytes carried_exif = test::upright(exif, true);
  const Bytes icc = test::make_icc("RGB ", 560);
  const RgbaBuffer small = test::photo_like(8, 6);
  // The fixed seed 7 keeps the damage rounds the same on every run.
  std::mt19937 random(7);
  for (Container kind : {Container::Jpeg, Container::Png, Container::Webp}) {
    const std::string name = container_name(kind);
    const Bytes whole = file_of(kind, small, {&exif, &icc});
    const Bytes plain = file_of(kind, small);
    // `result` of copying into `output`: nothing, or the output's image with metadata.
    const auto expect_image_kept = [&](const std::optional<Bytes>& result, const Bytes& output,
                                       const std::string& what) {
      const auto before = read_back(kind, output);
      // Nothing to compare when copy_metadata gave up or the output did not read before.
      if (!result || !before) return;
      const auto after = read_back(kind, *result);
      ASSERT_TRUE(after.has_value()) << what << ": the result no longer reads";
      EXPECT_EQ(after->width, before->width) << what;
      EXPECT_EQ(after->height, before->height) << what;
    };

    for (std::size_t length = 0; length < whole.size(); ++length) {
      const std::string what = name + " cut at " + std::to_string(length);
      const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
      const auto from_cut = copy_metadata(cut, plain);
      expect_image_kept(from_cut, plain, what + " (source)");
      if (from_cut) {
        const auto back = read_back(kind, *from_cut);
        ASSERT_TRUE(back.has_value()) << what;
        // A carried block must be whole: a partial EXIF or profile fails these equalities.
        if (back->exif) {
          EXPECT_EQ(*back->exif, carried_exif) << what;
        }
        if (back->icc) {
          EXPECT_EQ(*back->icc, icc) << what;
        }
      }
      // `whole` is longer than `plain`, so lengths past plain's size are clamped and repeat the
      // uncut output.
      const Bytes cut_output(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(length, plain.size())));
      expect_image_kept(copy_metadata(whole, cut_output), cut_output, what + " (output)");
    }
    for (int round = 0; round < 3000; ++round) {
      const std::string what = name + " damaged, round " + std::to_string(round);
      // Both copies start fresh each round, so three random bytes per file never pile up across
      // rounds.
      Bytes damaged_source = whole;
      Bytes damaged_output = plain;
      for (int k = 0; k < 3; ++k) {
        damaged_source[random() % damaged_source.size()] = static_cast<std::uint8_t>(random());
        damaged_output[random() % damaged_output.size()] = static_cast<std::uint8_t>(random());
      }
      expect_image_kept(copy_metadata(damaged_source, plain), plain, what + " (source)");
      expect_image_kept(copy_metadata(whole, damaged_output), damaged_output, what + " (output)");
    }
  }
}

// A source read from its file gives what the same bytes give in memory: whole, cut anywhere,
// and with a profile whose pieces lie far apart.
TEST(MetadataFiles, GiveWhatTheirBytesGive) {
  const Bytes exif = test::make_exif({});
  const Bytes icc = test::make_icc("RGB ", 560);
  const Bytes large_icc = test::make_icc("RGB ", 150'000);
  test::TempDir dir;
  const std::string path = dir.file("source");
  // Writes the bytes to the same path each time and compares the file reader's blocks with the
  // in-memory reader's.
  const auto expect_same = [&](const Bytes& bytes, const std::string& what) {
    test::write_file(path, bytes);
    const CarriedMetadata from_file = read_file_metadata(path);
    const CarriedMetadata from_bytes = read_metadata(bytes);
    EXPECT_EQ(from_file.exif, from_bytes.exif) << what;
    EXPECT_EQ(from_file.icc, from_bytes.icc) << what;
  };
  for (Container kind : {Container::Jpeg, Container::Png, Container::Webp}) {
    const std::string name = container_name(kind);
    const Bytes whole = file_of(kind, test::photo_like(8, 6), {&exif, &icc});
    // Runs up to and including the full length, so the whole file is compared too.
    for (std::size_t length = 0; length <= whole.size(); ++length) {
      expect_same(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)),
                  name + " cut at " + std::to_string(length));
    }
    // A 400 x 300 image with a 150,000-byte profile. This one is checked against the blocks
    // themselves, not only against the in-memory reader.
    const Bytes large = file_of(kind, test::photo_like(400, 300), {&exif, &large_icc});
    test::write_file(path, large);
    const CarriedMetadata read = read_file_metadata(path);
    EXPECT_EQ(read.exif, test::upright(exif, true)) << name;
    EXPECT_EQ(read.icc, large_icc) << name;
  }
  // A path that does not exist yields no EXIF rather than failing.
  EXPECT_FALSE(read_file_metadata(dir.file("missing.jpg")).exif.has_value());
}

// ---------------------------------------------------------------------------------------------
// The WebP chunk reader and the EXIF block check.

Bytes riff(std::uint32_t declared_size, const std::string& body) {
  // The declared size is written little-endian and never checked against the body, so cases can
  // make the two disagree.
  Bytes b = {'R', 'I', 'F', 'F'};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(declared_size >> (8 * i)));
  b.insert(b.end(), {'W', 'E', 'B', 'P'});
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The size field counts the data without its pad; pad=false leaves an odd chunk unpadded.
std::string chunk(const std::string& code, const std::string& data, bool pad = true) {
  std::string c = code;
  for (int i = 0; i < 4; ++i) c += static_cast<char>(data.size() >> (8 * i));
  c += data;
  if (pad && data.size() % 2 == 1) c += '\0';
  return c;
}

struct ChunkWalkCase {
  std::string name;
  Bytes file;
  std::optional<std::vector<std::pair<std::string, std::string>>> expected;
};

class ReadWebpChunksTest : public ::testing::TestWithParam<ChunkWalkCase> {};

TEST_P(ReadWebpChunksTest, Walks) {
  // A nullopt from the walker must match a nullopt expectation. Otherwise each chunk's code and
  // data are compared as strings, in order.
  const auto chunks = read_webp_chunks(GetParam().file);
  ASSERT_EQ(chunks.has_value(), GetParam().expected.has_value());
  if (!chunks) return;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& c : *chunks) {
    got.emplace_back(std::string(c.code.begin(), c.code.end()),
                     std::string(c.data.begin(), c.data.end()));
  }
  EXPECT_EQ(got, *GetParam().expected);
}

// 12 bytes for the padded "xyz" chunk plus 10 for the "12" chunk: 22 in all, so a RIFF size of 4 +
// 12 + 10 covers WEBP and both chunks.
const std::string kTwoChunks = chunk("ABCD", "xyz") + chunk("EFGH", "12");

// A RIFF size past the file is clamped to the file, a trailing header shorter than 8 bytes is
// ignored, and a final odd chunk may lack its pad. A chunk running past the declared size or the
// file fails the walk: declaring 24 ends at 32 while the second chunk's data ends at 34. Declaring
// 11 ends the RIFF at byte 19, before one chunk header fits after the 12-byte file header.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadWebpChunksTest,
    ::testing::Values(
        ChunkWalkCase{"OddChunkIsPadded", riff(4 + 12 + 10, kTwoChunks),
                      {{{"ABCD", "xyz"}, {"EFGH", "12"}}}},
        ChunkWalkCase{"RiffSizeBeyondTheFileStopsAtItsEnd", riff(5000, kTwoChunks),
                      {{{"ABCD", "xyz"}, {"EFGH", "12"}}}},
        ChunkWalkCase{"RiffSizeEndsTheWalkEarly", riff(4 + 12, kTwoChunks), {{{"ABCD", "xyz"}}}},
        ChunkWalkCase{"OddLastChunkWithoutPad", riff(4 + 12 + 11, chunk("EFGH", "12") + chunk("ABCD", "xyz", false)),
                      {{{"EFGH", "12"}, {"ABCD", "xyz"}}}},
        ChunkWalkCase{"PartialHeaderAtTheEndIsIgnored", riff(5000, kTwoChunks + "WXY"),
                      {{{"ABCD", "xyz"}, {"EFGH", "12"}}}},
        ChunkWalkCase{"ChunkRunningPastTheEnd", riff(5000, chunk("ABCD", "xyz") + chunk("EFGH", "123456789").substr(0, 10)),
                      std::nullopt},
        ChunkWalkCase{"ChunkRunningPastRiffSize", riff(4 + 12 + 8, kTwoChunks), std::nullopt},
        ChunkWalkCase{"HugeChunkSize", riff(5000, chunk("ABCD", "xyz") + "EFGH\xff\xff\xff\xff" "12"),
                      std::nullopt},
        ChunkWalkCase{"RiffSizeBelowFour", riff(3, kTwoChunks), std::nullopt},
        ChunkWalkCase{"EndBelowTwenty", riff(4 + 7, chunk("ABCD", "")), std::nullopt},
        ChunkWalkCase{"NotRiff", [] { Bytes b = riff(26, kTwoChunks); b[3] = 'X'; return b; }(),
                      std::nullopt},
        ChunkWalkCase{"NotWebp", [] { Bytes b = riff(26, kTwoChunks); b[11] = 'X'; return b; }(),
                      std::nullopt},
        ChunkWalkCase{"Empty", Bytes{}, std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct ExifBlockCase {
  std::string name;
  std::string bytes;
  std::optional<std::string> expected;
};

class ExifTiffBlockTest : public ::testing::TestWithParam<ExifBlockCase> {};

// Compares presence first, then the returned bytes, which start at the TIFF header.
TEST_P(ExifTiffBlockTest, Checks) {
  const auto& c = GetParam();
  const auto block = exif_tiff_block(Bytes(c.bytes.begin(), c.bytes.end()));
  ASSERT_EQ(block.has_value(), c.expected.has_value());
  if (block) {
    EXPECT_EQ(std::string(block->begin(), block->end()), *c.expected);
  }
}

// Minimal TIFF headers: the byte-order mark, the magic 42 in that order, and a first-IFD offset of
// 8.
const std::string kIntel("II*\0\x08\0\0\0", 8);
const std::string kMotorola("MM\0*\0\0\0\x08", 8);

// Only one leading Exif\0\0 prefix is removed. After that the block needs at least 8 bytes and a
// magic matching its byte-order mark, so mixed or swapped orders are refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExifTiffBlockTest,
    ::testing::Values(
        ExifBlockCase{"Intel", kIntel + "rest", kIntel + "rest"},
        ExifBlockCase{"Motorola", kMotorola, kMotorola},
        ExifBlockCase{"PrefixDropped", std::string("Exif\0\0", 6) + kIntel, kIntel},
        ExifBlockCase{"OnlyOnePrefixDropped", std::string("Exif\0\0Exif\0\0", 12) + kIntel,
                      std::nullopt},
        ExifBlockCase{"TooShort", kIntel.substr(0, 7), std::nullopt},
        ExifBlockCase{"PrefixThenTooShort", std::string("Exif\0\0", 6) + "II*\0", std::nullopt},
        ExifBlockCase{"WrongMagicIntel", std::string("II\0*\0\0\0\x08", 8), std::nullopt},
        ExifBlockCase{"WrongMagicMotorola", std::string("MM*\0\x08\0\0\0", 8), std::nullopt},
        ExifBlockCase{"MixedOrder", std::string("IM*\0\x08\0\0\0", 8), std::nullopt},
        ExifBlockCase{"Empty", "", std::nullopt}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kel
