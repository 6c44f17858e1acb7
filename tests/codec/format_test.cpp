/*
 * Tests format detection. sniff_format reads a file's leading bytes and falls back on its
 * extension, the name helpers canonicalise format names, and open_image_reader picks the library
 * format to decode with. The sniff cases form a parameterised table of file name, content and
 * expected format, and each one is written to a temporary file. They fix the precedence:
 * recognised content beats the extension, the extension covers empty or unrecognised content, and
 * a file that cannot be read is an error rather than an absent format.
 */
#include "codec/format.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_support.hpp"

namespace kel {
namespace {

using test::TempDir;
using test::write_file;

// Builds an ftyp box from a big-endian size, the type, the major brand, a zero minor version and
// the compatible brands. The size is written as given rather than measured, so a case can declare
// fewer bytes than follow; with two brands, 24 is the true length.
std::string ftyp(std::uint32_t size, std::string major, std::vector<std::string> compatible) {
  std::string box;
  box += static_cast<char>(size >> 24);
  box += static_cast<char>(size >> 16);
  box += static_cast<char>(size >> 8);
  box += static_cast<char>(size);
  box += "ftyp" + major + std::string("\0\0\0\0", 4);
  for (const auto& b : compatible) box += b;
  return box;
}

struct SniffCase {
  std::string name;
  std::string file_name;
  std::string content;
  std::optional<SourceFormat> expected;
};

class SniffFormatTest : public ::testing::TestWithParam<SniffCase> {};

// A failed sniff fails the test. A file with no recognised format must still give ok, with
// nullopt.
TEST_P(SniffFormatTest, Recognises) {
  TempDir dir;
  const std::string path = dir.file(GetParam().file_name);
  write_file(path, GetParam().content);
  const auto result = sniff_format(path);
  ASSERT_TRUE(result.ok()) << result.error();
  EXPECT_EQ(*result, GetParam().expected);
}

// The lengths are passed explicitly because the signatures hold zero bytes, which would otherwise
// end the string literal.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg("\xff\xd8\xff\xe0\0\x10JFIF", 10);
const std::string kIco("\0\0\1\0\1\0\x10\x10", 8);

// The compatible brands count only within the declared box size, so sizes 8 and 0 leave just the
// major brand. ICO and PNM are not recognised from content. SVG is found after a BOM, blank lines
// and an ideographic space, but 1100 spaces ahead of the svg tag hide it.
INSTANTIATE_TEST_SUITE_P(
    Table, SniffFormatTest,
    ::testing::Values(
        SniffCase{"MifWithAvifIsHeif", "a.bin", ftyp(24, "mif1", {"avif", "miaf"}),
                  SourceFormat::Heif},
        SniffCase{"AvifMajorWins", "a.bin", ftyp(24, "avif", {"mif1", "heic"}), SourceFormat::Avif},
        SniffCase{"AvifCompatibleOnly", "a.bin", ftyp(24, "isom", {"avif"}), SourceFormat::Avif},
        SniffCase{"HeicCompatible", "a.bin", ftyp(24, "isom", {"heic", "mif1"}),
                  SourceFormat::Heif},
        SniffCase{"SmallBoxSizeUsesMajorOnly", "a.bin", ftyp(8, "isom", {"heic"}), std::nullopt},
        SniffCase{"ZeroBoxSizeUsesMajorOnly", "a.heic", ftyp(0, "isom", {"avif"}),
                  SourceFormat::Heif},
        SniffCase{"ShortAvifByTable", "a.bin",
                  std::string("\0\0\0\x0c"
                              "ftypavif",
                              12),
                  SourceFormat::Avif},
        SniffCase{"PngNamedJpg", "photo.jpg", kPng, SourceFormat::Png},
        SniffCase{"JpegNamedHeic", "image.heic", kJpeg, SourceFormat::Jpeg},
        SniffCase{"IcoNamedPngByExtension", "photo.png", kIco, SourceFormat::Png},
        SniffCase{"IcoWithoutExtension", "icon", kIco, std::nullopt},
        SniffCase{"Gif", "x", "GIF89a....", SourceFormat::Gif},
        SniffCase{"WebP", "x", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), SourceFormat::WebP},
        SniffCase{"TiffLittle", "x", std::string("II*\0", 4), SourceFormat::Tiff},
        SniffCase{"TiffBig", "x", std::string("MM\0*", 4), SourceFormat::Tiff},
        SniffCase{"Bmp", "x", "BM\x10\x00", SourceFormat::Bmp},
        SniffCase{"SvgWithBomBlankLinesUpperCase", "x", "\xEF\xBB\xBF\n\n  \u3000<SVG width='1'/>",
                  SourceFormat::Svg},
        SniffCase{"XmlThenSvg", "x", "<?xml version='1.0'?>\n<svg/>", SourceFormat::Svg},
        SniffCase{"XmlSvgBeyondFirstKilobyte", "x.txt",
                  "<?xml version='1.0'?>" + std::string(1100, ' ') + "<svg/>", std::nullopt},
        SniffCase{"XmlSvgBeyondFirstKilobyteNamedSvg", "x.svg",
                  "<?xml version='1.0'?>" + std::string(1100, ' ') + "<svg/>", SourceFormat::Svg},
        SniffCase{"EmptyFileByExtension", "e.gif", "", SourceFormat::Gif},
        SniffCase{"NotesNamedSvg", "notes.svg", "just text", SourceFormat::Svg},
        SniffCase{"NothingMatches", "picture.xyz", "hello world", std::nullopt},
        SniffCase{"PnmIgnoredThenExtension", "a.tiff", "P6\n1 1\n255\n", SourceFormat::Tiff}),
    [](const auto& info) { return info.param.name; });

// A missing path is an error carrying the user-facing not-found message, not an absent format.
TEST(SniffFormat, MissingFileIsNotFound) {
  TempDir dir;
  const auto result = sniff_format(dir.file("missing.png"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "文件不存在或已被移动");
}

// Opening a directory fails with the operating system's error text inside the processing-failure
// message.
TEST(SniffFormat, FolderIsAFailureNotAFormat) {
  TempDir dir;
  const auto result = sniff_format(dir.path().string());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "处理失败：Is a directory (os error 21)");
}

// Names are lowercased, and aliases such as JPG, Tif and HEIC are mapped. An unknown or empty name
// is only lowercased.
TEST(FormatNames, Canonical) {
  EXPECT_EQ(canonical_format_name("JPG"), "jpeg");
  EXPECT_EQ(canonical_format_name("Tif"), "tiff");
  EXPECT_EQ(canonical_format_name("HEIC"), "heif");
  EXPECT_EQ(canonical_format_name("XYZ"), "xyz");
  EXPECT_EQ(canonical_format_name(""), "");
  EXPECT_EQ(canonical_format_name("WebP"), "webp");
}

// When the given name is heif or avif, the extension decides between the two. Any other given name
// stands, and an empty one is taken from the extension, JFIF included.
TEST(FormatNames, SourceFormatName) {
  EXPECT_EQ(source_format_name("", "a.JFIF"), "jpeg");
  EXPECT_EQ(source_format_name("avif", "b.heic"), "heif");
  EXPECT_EQ(source_format_name("heif", "b.AVIF"), "avif");
  EXPECT_EQ(source_format_name("png", "b.jpg"), "png");
  EXPECT_EQ(source_format_name("", "noext"), "");
}

// Only formats the reader library handles map from an extension, so heic and svg give nothing. The
// match ignores case.
TEST(FormatFromExtension, OnlyLibraryFormats) {
  EXPECT_EQ(format_from_extension("a.JPE"), SourceFormat::Jpeg);
  EXPECT_EQ(format_from_extension("a.avif"), SourceFormat::Avif);
  EXPECT_EQ(format_from_extension("a.heic"), std::nullopt);
  EXPECT_EQ(format_from_extension("a.svg"), std::nullopt);
  EXPECT_EQ(format_from_extension("a"), std::nullopt);
}

// A given format wins over the extension, and the extension wins over content, so without a given
// format a PNG named x.gif opens as GIF. Content is guessed when the name has no extension.
TEST(OpenImageReader, FormatPrecedence) {
  TempDir dir;
  const std::string png_named_gif = dir.file("x.gif");
  write_file(png_named_gif, kPng);
  auto given = open_image_reader(png_named_gif, SourceFormat::Png);
  ASSERT_TRUE(given.ok());
  EXPECT_EQ(given->format, LibraryFormat::Png);
  auto by_ext = open_image_reader(png_named_gif, std::nullopt);
  ASSERT_TRUE(by_ext.ok());
  EXPECT_EQ(by_ext->format, LibraryFormat::Gif);

  const std::string ico = dir.file("icon");
  write_file(ico, kIco);
  auto guessed = open_image_reader(ico, std::nullopt);
  ASSERT_TRUE(guessed.ok());
  EXPECT_EQ(guessed->format, LibraryFormat::Ico);
  // The guess rewinds the reader.
  EXPECT_EQ(std::fgetc(guessed->file.get()), 0);

  auto missing = open_image_reader(dir.file("nope"), std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "文件不存在或已被移动");
}

}  // namespace
}  // namespace kel
