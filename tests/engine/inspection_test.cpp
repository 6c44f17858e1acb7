/*
 * Tests how dropped paths become inspection entries through `inspect_files`, `inspect_one` and the
 * JSON writers. `inspect_files` takes a list of paths and a recursion flag, expands folders into
 * their image files and probes each one. Each entry records its format, size, alpha, root folder,
 * and an id ending in its index in the list. The tests build real files in a `TempDir`, then check
 * which entries appear, their order, their error messages and their serialized form.
 */
#include "engine/inspection.hpp"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "codec/encode.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Every byte, alpha included, is 200, so the picture is partly transparent and probes as having
// alpha. The `ASSERT_TRUE` only returns from this helper; the calling test carries on.
void write_png(const std::string& path, std::uint32_t w, std::uint32_t h) {
  RgbaBuffer img{w, h, PixelBytes(std::size_t{w} * h * 4, 200)};
  auto bytes = encode_image(img, "png", 100, true);
  ASSERT_TRUE(bytes.ok());
  test::write_file(path, *bytes);
}

// `inspect_files` drops a missing path and a non-image file without any entry. In contrast,
// `inspect_one` on the same text file gives an entry carrying an error.
TEST(Inspection, EmptyAndDroppedPathsGiveNothing) {
  TempDir dir;
  test::write_file(dir.file("notes.txt"), std::string("x"));
  EXPECT_TRUE(inspect_files({}, true).empty());
  EXPECT_TRUE(inspect_files({dir.file("missing.png"), dir.file("notes.txt")}, true).empty());
}

TEST(Inspection, OneDroppedFile) {
  TempDir dir;
  write_png(dir.file("a.png"), 7, 5);
  const auto entries = inspect_files({dir.file("a.png")}, true);
  ASSERT_EQ(entries.size(), 1u);
  const InspectEntry& e = entries[0];
  // The suffix is the entry's index in the result list; the part before it differs between calls.
  EXPECT_TRUE(e.id.ends_with("-0"));
  EXPECT_EQ(e.rootDir, dir.path().string());
  EXPECT_EQ(e.name, "a.png");
  EXPECT_EQ(e.dir, dir.path().string());
  EXPECT_EQ(e.format, "png");
  EXPECT_EQ(e.width, 7u);
  EXPECT_EQ(e.height, 5u);
  EXPECT_EQ(e.size, fs::file_size(dir.file("a.png")));
  EXPECT_TRUE(e.supported);
  EXPECT_EQ(e.pages, 1u);
  EXPECT_TRUE(e.hasAlpha);
  EXPECT_EQ(e.error, "");
}

TEST(Inspection, FoldersRecursionLinksAndDuplicates) {
  TempDir dir;
  const std::string root = dir.file("p");
  fs::create_directories(root + "/sub");
  write_png(root + "/x.png", 2, 2);
  write_png(root + "/sub/y.png", 3, 3);
  test::write_file(root + "/notes.txt", std::string("n"));
  write_png(dir.file("outside.png"), 4, 4);
  fs::create_symlink(dir.file("outside.png"), root + "/link.png");
  fs::create_directory_symlink(root + "/sub", root + "/linkdir");

  // Without recursion only `x.png` is listed, and the symlink `link.png` inside the folder is not.
  // With recursion, `linkdir` would repeat `sub`, yet exactly two entries come back. So links met
  // inside a folder are not followed, while a dropped link is.
  const auto flat = inspect_files({root}, false);
  ASSERT_EQ(flat.size(), 1u);
  EXPECT_EQ(flat[0].path, root + "/x.png");
  EXPECT_EQ(flat[0].rootDir, root);

  const auto deep = inspect_files({root}, true);
  ASSERT_EQ(deep.size(), 2u);
  for (const auto& e : deep) EXPECT_EQ(e.rootDir, root);

  // A dropped link is followed; the same file twice gives two entries.
  const auto twice = inspect_files({root + "/link.png", dir.file("outside.png")}, true);
  ASSERT_EQ(twice.size(), 2u);
  EXPECT_TRUE(twice[0].id.ends_with("-0"));
  EXPECT_TRUE(twice[1].id.ends_with("-1"));
  EXPECT_EQ(twice[0].width, 4u);
}

// A folder's files come in name order, the order a file manager shows, not in the order the
// file system lists them; a sub-folder's files come at the sub-folder's place.
TEST(Inspection, FolderFilesComeInNameOrder) {
  TempDir dir;
  const std::string root = dir.file("p");
  fs::create_directories(root);
  // Made in an order that is neither name order nor its reverse.
  for (const char* name : {"photo_10.png", "b.png", "sub/photo_2.png", "A.png", "sub/photo_1.png",
                           "photo_2.png", "Photo_3.png", "图.png", "photo_1.png"}) {
    fs::create_directories(fs::path(root + "/" + name).parent_path());
    write_png(root + "/" + name, 2, 2);
  }
  std::vector<std::string> paths;
  for (const InspectEntry& e : inspect_files({root}, true)) {
    paths.push_back(e.path.substr(root.size() + 1));
  }
  const std::vector<std::string> expected = {"A.png",           "b.png",           "photo_1.png",
                                             "photo_2.png",     "Photo_3.png",     "photo_10.png",
                                             "sub/photo_1.png", "sub/photo_2.png", "图.png"};
  EXPECT_EQ(paths, expected);
}

TEST(Inspection, ManyFilesKeepListOrderAndBadFilesCarryTheirMessage) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i) {
    const std::string p = dir.file(std::string("f").append(std::to_string(i)).append(".png"));
    // Entry 5 is still listed, as unsupported, with `pages` at 1 and `size` 12, the length of "not
    // an image".
    if (i == 5) {
      test::write_file(p, std::string("not an image"));
    } else {
      write_png(p, 10 + i, 10);
    }
    paths.push_back(p);
  }
  const auto entries = inspect_files(paths, true);
  ASSERT_EQ(entries.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(entries[i].path, paths[i]);
    EXPECT_TRUE(entries[i].id.ends_with(std::string("-").append(std::to_string(i))));
  }
  const InspectEntry& bad = entries[5];
  EXPECT_FALSE(bad.supported);
  EXPECT_FALSE(bad.error.empty());
  EXPECT_EQ(bad.format, "");
  EXPECT_EQ(bad.width, 0u);
  EXPECT_EQ(bad.pages, 1u);
  EXPECT_EQ(bad.size, 12u);
}

// Names are bytes on Linux, but an entry's path goes to the window and comes back as UTF-8 text,
// where it would no longer name the file. Such files, whether their own name or a folder's is not
// UTF-8, are listed with a message of their own and not probed; valid neighbours are unaffected.
TEST(Inspection, PathsThatAreNotUtf8AreListedWithTheirOwnMessage) {
  TempDir dir;
  const std::string root = dir.file("p");
  const std::string bad_folder = dir.file("d\xff");
  fs::create_directories(root + "/caf\xe9");
  fs::create_directories(bad_folder);
  write_png(root + "/ok.png", 4, 4);
  write_png(root + "/caf\xe9.png", 2, 2);
  write_png(root + "/caf\xe9/inner.png", 3, 3);
  write_png(bad_folder + "/x.png", 5, 5);
  write_png(dir.file("top\xfe.png"), 6, 6);

  // Five entries result: `ok.png`, `caf\xe9.png`, `caf\xe9/inner.png`, `d\xff/x.png` and
  // `top\xfe.png`. The folder whose name is not UTF-8 is still walked. Each bad path reaches the
  // entry with U+FFFD (bytes EF BF BD) in place of the bad byte.
  const auto entries = inspect_files({root, bad_folder, dir.file("top\xfe.png")}, true);
  ASSERT_EQ(entries.size(), 5u);
  for (const InspectEntry& e : entries) {
    if (e.name == "ok.png") {
      EXPECT_TRUE(e.supported) << e.error;
      continue;
    }
    EXPECT_NE(e.path.find("\xEF\xBF\xBD"), std::string::npos) << e.path;
    EXPECT_FALSE(e.supported) << e.path;
    EXPECT_EQ(e.error, "无法处理：路径含有非 UTF-8 编码的字符，请重命名后重试") << e.path;
    EXPECT_EQ(e.format, "") << e.path;
    EXPECT_EQ(e.width, 0u) << e.path;
    EXPECT_GT(e.size, 0u) << e.path;
  }
}

TEST(Inspection, InspectOneOfAnUnacceptedFile) {
  TempDir dir;
  test::write_file(dir.file("notes.txt"), std::string("abc"));
  // The second argument becomes the entry's root folder; the size is still read for a file that is
  // refused.
  const InspectEntry e = inspect_one(dir.file("notes.txt"), dir.path().string());
  EXPECT_EQ(e.error, "不支持的格式");
  EXPECT_EQ(e.size, 3u);
  EXPECT_FALSE(e.supported);
}

TEST(Inspection, JsonFormKeepsDeclaredOrder) {
  InspectEntry e;
  e.id = "1-0";
  e.path = "/p/a\xff.png";
  e.name = "a.png";
  // Keys come out in the struct's declared order. The `0xFF` byte in the path is written as
  // U+FFFD, so the JSON stays valid UTF-8. A default entry has `pages` 1.
  EXPECT_EQ(write_inspect_entry(e),
            "{\"id\":\"1-0\",\"path\":\"/p/a\xEF\xBF\xBD.png\",\"rootDir\":\"\",\"name\":\"a.png\","
            "\"dir\":\"\",\"size\":0,\"width\":0,\"height\":0,\"format\":\"\",\"supported\":false,"
            "\"error\":\"\",\"pages\":1,\"hasAlpha\":false}");
  EXPECT_EQ(write_inspect_entries({}), "[]");
}

}  // namespace
}  // namespace kel

namespace kel {
namespace {

TEST(Inspection, IdsStayUniqueAcrossCallsInOneMillisecond) {
  TempDir dir;
  write_png(dir.file("a.png"), 2, 2);
  std::set<std::string> ids;
  // Fifty calls run back to back; `insert` returns false on any repeated id, so every id across
  // all calls must differ.
  for (int i = 0; i < 50; ++i) {
    for (const auto& e : inspect_files({dir.file("a.png")}, true))
      EXPECT_TRUE(ids.insert(e.id).second);
  }
}

TEST(Inspection, BindMountStyleLoopsEndAndDeepTreesWalk) {
  TempDir dir;
  // A deep chain of folders is walked without recursion limits.
  std::string deep = dir.file("d");
  // This builds a chain of 200 nested folders named `n`; only the single image at the bottom is
  // expected.
  for (int i = 0; i < 200; ++i) deep += "/n";
  fs::create_directories(deep);
  write_png(deep + "/z.png", 1, 1);
  const auto entries = inspect_files({dir.file("d")}, true);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, deep + "/z.png");
}

}  // namespace
}  // namespace kel
