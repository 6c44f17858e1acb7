/*
 * Tests the TIFF encoder in both of its modes by reopening its output in libtiff. Lossless output
 * is read back scanline by scanline and compared byte for byte with the input. JPEG-mode output is
 * checked on two levels. First the raw layout: the header, the JPEG stream placed at offset 8, and
 * the IFD entries located by find_entry. Then it goes through libtiff's RGBA renderer. TiffFile
 * writes the bytes to a temporary file and keeps the libtiff handle open for its whole life, so
 * pointers taken from it are only good while it exists.
 */
#include <tiffio.h>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "codec/encode_jpeg.hpp"
#include "codec/encoder_fixtures.hpp"
#include "codec/encoders.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using test::le16;
using test::le32;

// Warning handler that swallows every message; it is installed only for the open call in TiffFile.
int quiet(TIFF*, void*, const char*, const char*, va_list) {
  return 1;
}

// Lets the unique_ptr below close the handle with TIFFClose when it is destroyed.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

// Opens the bytes with libtiff from a file, as any reader of the output would.
class TiffFile {
 public:
  // If TIFFOpenExt fails, tiff_ stays null, which is why each test checks get() before reading
  // anything.
  explicit TiffFile(const std::vector<std::uint8_t>& bytes) {
    test::write_file(path_, bytes);
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetWarningHandlerExtR(options, quiet, nullptr);
    tiff_.reset(TIFFOpenExt(path_.c_str(), "r", options));
    TIFFOpenOptionsFree(options);
  }
  TIFF* get() const { return tiff_.get(); }

  // value starts at 0 and is returned unchanged when TIFFGetField fails, so a missing tag reads as
  // 0.
  std::uint16_t u16(ttag_t tag) const {
    std::uint16_t value = 0;
    TIFFGetField(tiff_.get(), tag, &value);
    return value;
  }
  std::uint32_t u32(ttag_t tag) const {
    std::uint32_t value = 0;
    TIFFGetField(tiff_.get(), tag, &value);
    return value;
  }

  // Top-left first RGBA, as libtiff's RGBA interface renders it.
  std::optional<std::vector<std::uint8_t>> rgba() const {
    const std::uint32_t width = u32(TIFFTAG_IMAGEWIDTH), height = u32(TIFFTAG_IMAGELENGTH);
    // Pixel count is computed in size_t so that width times height cannot wrap in 32 bits.
    std::vector<std::uint32_t> raster(std::size_t{width} * height);
    // ORIENTATION_TOPLEFT puts row 0 at the top to match RgbaBuffer order. The final 0 asks
    // libtiff not to stop at the first error.
    if (!TIFFReadRGBAImageOriented(tiff_.get(), width, height, raster.data(), ORIENTATION_TOPLEFT,
                                   0)) {
      return std::nullopt;
    }
    std::vector<std::uint8_t> out;
    // Unpacks each packed 32-bit raster value into four separate R, G, B and A bytes.
    for (std::uint32_t p : raster) {
      out.insert(out.end(),
                 {static_cast<std::uint8_t>(TIFFGetR(p)), static_cast<std::uint8_t>(TIFFGetG(p)),
                  static_cast<std::uint8_t>(TIFFGetB(p)), static_cast<std::uint8_t>(TIFFGetA(p))});
    }
    return out;
  }

 private:
  test::TempDir dir_;
  // path_ is initialised from dir_, so dir_ must stay declared above it. tiff_ is declared last,
  // so it is destroyed first and the file is closed before dir_ goes away.
  std::string path_ = dir_.file("out.tif");
  Tiff tiff_;
};

// Raw TIFF directory entry. value holds the 4-byte value-or-offset field exactly as stored.
struct IfdEntry {
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t value = 0;
};

// Reads the first IFD straight from the bytes, assuming little-endian order. The IFD offset sits
// at byte 4, followed by a 2-byte entry count and then 12-byte entries laid out as tag, type,
// count and value, so entry 3 starts at ifd + 2 + 36. Returns nullopt when no entry carries the
// tag.
std::optional<IfdEntry> find_entry(const std::vector<std::uint8_t>& file, std::uint16_t tag) {
  const std::uint32_t ifd = le32(file, 4);
  const std::uint16_t count = le16(file, ifd);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::size_t at = ifd + 2 + std::size_t{i} * 12;
    if (le16(file, at) == tag)
      return IfdEntry{le16(file, at + 2), le32(file, at + 4), le32(file, at + 8)};
  }
  return std::nullopt;
}

// The parameter is {width, height}.
class LosslessTiffTest : public ::testing::TestWithParam<std::array<std::uint32_t, 2>> {};

TEST_P(LosslessTiffTest, StoresTheExactRgbaWithLzwAndPredictor) {
  const auto [width, height] = GetParam();
  const RgbaBuffer image = test::photo_like(width, height, true);
  auto tiff_bytes = encode_tiff(image, 30, true);
  ASSERT_TRUE(tiff_bytes.ok()) << tiff_bytes.error();
  // The explicit length 4 keeps the trailing NUL in the prefix: "II" marks little-endian and is
  // followed by 42 as a 16-bit value.
  ASSERT_TRUE(test::starts_with(*tiff_bytes, std::string_view("II*\0", 4)));

  TiffFile file(*tiff_bytes);
  ASSERT_NE(file.get(), nullptr);
  EXPECT_EQ(file.u32(TIFFTAG_IMAGEWIDTH), width);
  EXPECT_EQ(file.u32(TIFFTAG_IMAGELENGTH), height);
  EXPECT_EQ(file.u16(TIFFTAG_COMPRESSION), COMPRESSION_LZW);
  EXPECT_EQ(file.u16(TIFFTAG_PREDICTOR), PREDICTOR_HORIZONTAL);
  EXPECT_EQ(file.u16(TIFFTAG_SAMPLESPERPIXEL), 4);
  EXPECT_EQ(file.u16(TIFFTAG_BITSPERSAMPLE), 8);
  EXPECT_EQ(file.u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
  std::uint16_t extra_count = 0;
  std::uint16_t* extra = nullptr;
  // extra points into libtiff's own storage, so it stays valid only while file is open.
  ASSERT_TRUE(TIFFGetField(file.get(), TIFFTAG_EXTRASAMPLES, &extra_count, &extra));
  ASSERT_EQ(extra_count, 1);
  EXPECT_EQ(extra[0], EXTRASAMPLE_UNASSALPHA);

  std::vector<std::uint8_t> pixels;
  // TIFFReadScanline returns decompressed samples with the predictor already undone. Comparing
  // them with the input therefore checks that every channel, alpha included, survives exactly.
  std::vector<std::uint8_t> row(TIFFScanlineSize(file.get()));
  for (std::uint32_t y = 0; y < height; ++y) {
    ASSERT_EQ(TIFFReadScanline(file.get(), row.data(), y, 0), 1);
    pixels.insert(pixels.end(), row.begin(), row.end());
  }
  EXPECT_EQ(pixels, std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end()));
}

// Covers a single pixel, a 64-wide strip and an odd width with many rows.
INSTANTIATE_TEST_SUITE_P(Sizes, LosslessTiffTest,
                         ::testing::Values(std::array<std::uint32_t, 2>{1, 1},
                                           std::array<std::uint32_t, 2>{64, 3},
                                           std::array<std::uint32_t, 2>{37, 700}));

// A JPEG quality paired with the chroma subsampling expected for it.
struct JpegTiffCase {
  std::uint8_t quality;
  std::uint16_t subsampling;  // both directions
};

class JpegInTiffTest : public ::testing::TestWithParam<JpegTiffCase> {};

TEST_P(JpegInTiffTest, LayoutHoldsTheJpegAndLibtiffDecodesIt) {
  const RgbaBuffer image = test::photo_like(45, 31);
  auto jpeg = encode_jpeg(image, GetParam().quality);
  auto tiff_bytes = encode_tiff(image, GetParam().quality, false);
  ASSERT_TRUE(jpeg.ok());
  ASSERT_TRUE(tiff_bytes.ok()) << tiff_bytes.error();
  const std::vector<std::uint8_t>& file = *tiff_bytes;
  // The standalone JPEG at the same quality; the TIFF is expected to embed exactly these bytes.
  const auto length = static_cast<std::uint32_t>(jpeg->size());

  ASSERT_TRUE(test::starts_with(file, std::string_view("II*\0", 4)));
  const std::uint32_t ifd = le32(file, 4);
  // 8-byte header, then the JPEG padded to an even length; for example, a 1001-byte stream puts
  // the IFD at 8 + 1001 + 1 = 1010.
  EXPECT_EQ(ifd, 8 + length + length % 2);
  // The 15 entries take 2 + 180 + 4 = 186 bytes, which leaves 24 bytes of out-of-line values after
  // the IFD.
  EXPECT_EQ(file.size(), ifd + 210u);
  EXPECT_TRUE(std::equal(jpeg->begin(), jpeg->end(), file.begin() + 8));
  // These tags are StripByteCounts (279), JPEGInterchangeFormatLength (514) and
  // JPEGInterchangeFormat (513), and all must point at the embedded stream.
  EXPECT_EQ(find_entry(file, 279)->value, length);
  EXPECT_EQ(find_entry(file, 514)->value, length);
  EXPECT_EQ(find_entry(file, 513)->value, 8u);
  const auto sampling = find_entry(file, 530);
  ASSERT_TRUE(sampling);
  // YCbCrSubSampling is stored as two SHORTs, horizontal then vertical.
  EXPECT_EQ(sampling->type, 3);
  EXPECT_EQ(sampling->count, 2u);

  TiffFile tiff(file);
  ASSERT_NE(tiff.get(), nullptr);
  EXPECT_EQ(tiff.u16(TIFFTAG_COMPRESSION), COMPRESSION_JPEG);
  EXPECT_EQ(tiff.u16(TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_YCBCR);
  std::uint16_t horizontal = 0, vertical = 0;
  ASSERT_TRUE(TIFFGetField(tiff.get(), TIFFTAG_YCBCRSUBSAMPLING, &horizontal, &vertical));
  EXPECT_EQ(horizontal, GetParam().subsampling);
  EXPECT_EQ(vertical, GetParam().subsampling);
  const auto rgba = tiff.rgba();
  ASSERT_TRUE(rgba);
  ASSERT_EQ(rgba->size(), image.pixels.size());
  const auto error = test::rgb_error(image.pixels, *rgba);
  // Mean error over the R, G and B channels only; rgb_error skips alpha.
  EXPECT_LT(error.mean, 6.0);
  // Index 3 is the first pixel's alpha. The JPEG mode stores no alpha, so libtiff renders it
  // opaque.
  EXPECT_EQ((*rgba)[3], 255);
}

// The expected subsampling changes between quality 89 and 90, matching
// SubsamplingIsReadFromTheFrameHeader.
INSTANTIATE_TEST_SUITE_P(Qualities, JpegInTiffTest,
                         ::testing::Values(JpegTiffCase{40, 2}, JpegTiffCase{89, 2},
                                           JpegTiffCase{90, 1}, JpegTiffCase{100, 1}));

TEST(JpegInTiff, OddAndEvenJpegLengths) {
  auto jpeg = encode_jpeg(test::photo_like(20, 20), 80);
  ASSERT_TRUE(jpeg.ok());
  std::vector<std::uint8_t> longer = *jpeg;
  longer.push_back(0);  // bytes after EOI are ignored by decoders; only the parity changes
  for (const std::vector<std::uint8_t>& stream : {*jpeg, longer}) {
    const auto length = static_cast<std::uint32_t>(stream.size());
    const std::vector<std::uint8_t> file = wrap_jpeg_in_tiff(stream, 20, 20);
    // For example, length 1001 pads to 1002, putting the IFD at 1010.
    const std::uint32_t padded = length % 2 ? length + 1 : length;
    EXPECT_EQ(le32(file, 4), padded + 8) << "length " << length;
    EXPECT_EQ(file.size(), padded + 8 + 210u);
    if (length % 2) {
      // The pad byte after an odd-length stream must be zero.
      EXPECT_EQ(file[8 + length], 0);
    }
    EXPECT_EQ(find_entry(file, 279)->value, length);
    EXPECT_EQ(find_entry(file, 514)->value, length);
    const auto x_resolution = find_entry(file, 282);
    ASSERT_TRUE(x_resolution);
    // XResolution is a RATIONAL stored out of line at the entry's offset: numerator 72, then
    // denominator 1.
    EXPECT_EQ(le32(file, x_resolution->value), 72u);
    EXPECT_EQ(le32(file, x_resolution->value + 4), 1u);
    // After the 15 entries, a 4-byte next-IFD offset of 0 ends the chain.
    EXPECT_EQ(le32(file, le32(file, 4) + 2 + 15 * 12), 0u) << "next IFD";

    TiffFile tiff(file);
    ASSERT_NE(tiff.get(), nullptr);
    EXPECT_TRUE(tiff.rgba()) << "length " << length;
  }
}

// Every pixel has alpha 0. The colour must still come back within 3 per channel, so the encoder
// must not discard colour under transparency.
TEST(JpegInTiff, TransparentPixelsKeepTheirStoredColour) {
  const RgbaBuffer image = test::solid(16, 16, 10, 200, 30, 0);
  auto tiff_bytes = encode_tiff(image, 90, false);
  ASSERT_TRUE(tiff_bytes.ok());
  TiffFile tiff(*tiff_bytes);
  const auto rgba = tiff.rgba();
  ASSERT_TRUE(rgba);
  EXPECT_LE(test::rgb_error(image.pixels, *rgba).max, 3);
}

TEST(JpegInTiff, SubsamplingIsReadFromTheFrameHeader) {
  const RgbaBuffer image = test::photo_like(8, 8);
  auto q89 = encode_jpeg(image, 89);
  auto q90 = encode_jpeg(image, 90);
  ASSERT_TRUE(q89.ok());
  ASSERT_TRUE(q90.ok());
  EXPECT_EQ(jpeg_chroma_subsampling(*q89).horizontal, 2);
  EXPECT_EQ(jpeg_chroma_subsampling(*q89).vertical, 2);
  EXPECT_EQ(jpeg_chroma_subsampling(*q90).horizontal, 1);
  EXPECT_EQ(jpeg_chroma_subsampling(*q90).vertical, 1);
  // Neither this five-byte stream nor the first 30 bytes of the quality-90 stream yields a usable
  // frame header. In both cases the result falls back to 2, even though the full q90 stream
  // reports 1.
  const std::vector<std::uint8_t> garbage{0xFF, 0xD8, 0x00, 0x01, 0x02};
  EXPECT_EQ(jpeg_chroma_subsampling(garbage).horizontal, 2);
  const std::vector<std::uint8_t> cut(q90->begin(), q90->begin() + 30);
  EXPECT_EQ(jpeg_chroma_subsampling(cut).vertical, 2);
}

}  // namespace
}  // namespace kel
