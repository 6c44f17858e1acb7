/*
 * Checks path_key, which turns a path into a comparison key under Windows or Posix rules, and the
 * helpers that read the final component's extension and name. Windows keys fold ASCII letters to
 * lower case, join with backslashes, drop "." and resolve "..". Posix keys keep case and treat
 * only slash as a separator. Calls without a rules argument behave like the Posix cases.
 */
#include "base/path_identity.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kel {
namespace {

// An input path and the key it must produce.
struct KeyCase {
  std::string path;
  std::string key;
};

class WindowsPathKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(WindowsPathKeyTest, Key) {
  EXPECT_EQ(path_key(GetParam().path, PathRules::Windows), GetParam().key);
}

// "Trip/.." cancels out and "." vanishes, so "C:/Photos/./Trip/../IMG_01.JPG" becomes
// "c:\photos\img_01.jpg". A ".." at the root or at the start is dropped, a trailing separator is
// cut and doubled separators collapse. A "\\?\" path keeps its forward slash and is only
// case-folded. An invalid byte is replaced by a fixed three-byte sequence.
INSTANTIATE_TEST_SUITE_P(
    Table, WindowsPathKeyTest,
    ::testing::Values(KeyCase{"C:/Photos/./Trip/../IMG_01.JPG", "c:\\photos\\img_01.jpg"},
                      KeyCase{"c:\\photos\\img_01.jpg", "c:\\photos\\img_01.jpg"},
                      KeyCase{"C:\\Photos\\", "c:\\photos"}, KeyCase{"C:\\Photos", "c:\\photos"},
                      KeyCase{"C:\\..\\x.png", "c:\\x.png"}, KeyCase{"..\\x.png", "x.png"},
                      KeyCase{"C:x.png", "c:x.png"}, KeyCase{".\\a\\\\b", "a\\b"},
                      KeyCase{"\\\\Server\\Share\\A.png", "\\\\server\\share\\a.png"},
                      KeyCase{"\\\\?\\C:\\Dir\\A.PNG", "\\\\?\\c:\\dir\\a.png"},
                      KeyCase{"\\\\?\\C:\\Dir/x", "\\\\?\\c:\\dir/x"},
                      KeyCase{"\\\\.\\pipe\\X", "\\\\.\\pipe\\x"},
                      KeyCase{"\xC3\x84.png", "\xC3\x84.png"},
                      KeyCase{"bad\xff.png", "bad\xEF\xBF\xBD.png"}));

// Only ASCII letters are folded, so names that differ in their non-ASCII bytes keep different
// keys.
TEST(WindowsPathKey, NonAsciiCaseIsKept) {
  EXPECT_NE(path_key("\xC3\x84.png", PathRules::Windows),
            path_key("\xC3\xA4.png", PathRules::Windows));
}

class PosixPathKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(PosixPathKeyTest, Key) {
  EXPECT_EQ(path_key(GetParam().path, PathRules::Posix), GetParam().key);
}

// Posix rules resolve "." and "..", never climb above "/", collapse doubled slashes and drop a
// trailing one except on "/" itself. A backslash is an ordinary character and an empty path stays
// empty.
INSTANTIATE_TEST_SUITE_P(Table, PosixPathKeyTest,
                         ::testing::Values(KeyCase{"/home/u/./Trip/../IMG.JPG", "/home/u/IMG.JPG"},
                                           KeyCase{"/home//u/", "/home/u"},
                                           KeyCase{"/../x.png", "/x.png"},
                                           KeyCase{"../x.png", "x.png"}, KeyCase{"a\\b", "a\\b"},
                                           KeyCase{"/", "/"}, KeyCase{"", ""}));

TEST(PosixPathKey, CaseMatters) {
  EXPECT_NE(path_key("/a.jpg"), path_key("/A.jpg"));
}

// Whether the path counts as a supported image, and the lowercased extension expected from it.
struct ExtensionCase {
  std::string path;
  bool supported;
  std::string extension;
};

class ExtensionTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionTest, WindowsRules) {
  EXPECT_EQ(is_supported_image(GetParam().path, PathRules::Windows), GetParam().supported);
  EXPECT_EQ(lower_extension(GetParam().path, PathRules::Windows), GetParam().extension);
}

// A leading dot alone is no extension, and only the last dot counts ("png.bak" gives "bak"). A
// trailing space stays in the extension and makes it unsupported. Trailing separators and a final
// "." component are skipped before the name is read, ".." has no extension, and an extension
// holding an invalid byte comes back empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtensionTest,
    ::testing::Values(
        ExtensionCase{"IMG.JPG", true, "jpg"}, ExtensionCase{"scan.Tif", true, "tif"},
        ExtensionCase{"a.b.HEIC", true, "heic"}, ExtensionCase{"pic.jfif", true, "jfif"},
        ExtensionCase{"x.PnG", true, "png"}, ExtensionCase{".png", false, ""},
        ExtensionCase{"photo.", false, ""}, ExtensionCase{"photo", false, ""},
        ExtensionCase{"photo.jpeg ", false, "jpeg "}, ExtensionCase{"photo.png.bak", false, "bak"},
        ExtensionCase{"C:\\a\\b.png\\", true, "png"}, ExtensionCase{"C:\\a\\b.png\\.", true, "png"},
        ExtensionCase{"C:\\a\\..", false, ""}, ExtensionCase{"C:\\", false, ""},
        ExtensionCase{"dir/x.svg", true, "svg"}, ExtensionCase{"x.\xff", false, ""}));

TEST(Extension, PosixRulesUseOnlySlash) {
  EXPECT_TRUE(is_supported_image("/tmp/dir/a.webp"));
  // Under Posix rules the backslash is part of the name, so the extension is "png\b".
  EXPECT_EQ(lower_extension("/tmp/a.png\\b"), "png\\b");
  EXPECT_FALSE(is_supported_image("/tmp/.."));
  EXPECT_EQ(path_file_name("/tmp/x.png/"), "x.png");
}

}  // namespace
}  // namespace kel
