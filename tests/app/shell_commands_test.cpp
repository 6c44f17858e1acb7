/*
 * Tests the shell command layer with fakes. URLs are opened only when they parse as http or https
 * and their host exactly equals a name on a comma-separated allow list. Paths are opened or
 * revealed through a fake opener that records each call as a (kind, target) pair. Image files are
 * decoded into a fake clipboard, and app info is built from fake known folders and then written as
 * JSON. Each case checks both the returned flag and what the fake recorded, so a call that answers
 * true without reaching the opener fails, and so does the reverse.
 */
#include "app/shell_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "app_fakes.hpp"
#include "codec/encode.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Host list passed explicitly to the calls below, so the cases here do not rely on the default
// list.
constexpr std::string_view kHosts = "kelvanto.cn,www.kelvanto.cn,marlowtek.cn";

// The cases show what gets through. Scheme and host are lowered while path, query and fragment
// keep their case. The default port 443 is dropped but 8443 stays. Non-ASCII path text is sent as
// percent-encoded UTF-8 bytes. Refused are subdomains of a listed host and listed names followed
// by more labels. A listed name placed in the user info, query or fragment is refused, as is a
// trailing dot, a percent-escaped host, an IP literal, or any blank or control character.
TEST(ExternalUrl, OnlyHttpAddressesOnTheAllowListAreOpened) {
  struct Case {
    const char* url;
    std::optional<std::string> opened;
  };
  // An opened value of nullopt means neither function may produce an address and the opener must
  // see no call.
  const Case cases[] = {
      {"https://kelvanto.cn", "https://kelvanto.cn/"},
      {"HTTPS://WWW.KELVANTO.CN/Path?q=A#Frag", "https://www.kelvanto.cn/Path?q=A#Frag"},
      {"http://kelvanto.cn/a/b", "http://kelvanto.cn/a/b"},
      {"https://kelvanto.cn:8443/x", "https://kelvanto.cn:8443/x"},
      {"https://kelvanto.cn:443/", "https://kelvanto.cn/"},
      {"https://marlowtek.cn/中文", "https://marlowtek.cn/%E4%B8%AD%E6%96%87"},
      {"https://user:pw@kelvanto.cn/", "https://user:pw@kelvanto.cn/"},
      // Lookalikes and hosts hidden in other parts.
      {"https://evil.kelvanto.cn/", std::nullopt},
      {"https://kelvanto.cn.evil.com/", std::nullopt},
      {"https://kelvanto.cn@evil.com/", std::nullopt},
      {"https://evil.com\\@kelvanto.cn/", std::nullopt},
      {"https://kelvanto.cn\\.evil.com/", std::nullopt},
      {"https://evil.com#@kelvanto.cn", std::nullopt},
      {"https://evil.com?@kelvanto.cn", std::nullopt},
      {"https://kelvanto.cn./", std::nullopt},
      {"https://kelvanto%2ecn/", std::nullopt},
      {"https://[::1]/", std::nullopt},
      {"http://0x7f.1/", std::nullopt},
      // Blanks and control characters anywhere.
      {" https://kelvanto.cn/", std::nullopt},
      {"https://kelvanto.cn/a b", std::nullopt},
      {"https://kelvanto.cn/\n", std::nullopt},
      {"https://kelvanto.cn/\t", std::nullopt},
      {"https://kelvanto.cn/\x7f", std::nullopt},
      // Other schemes and no URL at all.
      {"javascript:alert(1)", std::nullopt},
      {"JavaScript://kelvanto.cn/%0Aalert(1)", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"file://kelvanto.cn/x", std::nullopt},
      {"mailto:a@kelvanto.cn", std::nullopt},
      {"ftp://kelvanto.cn/", std::nullopt},
      {"kelvanto.cn", std::nullopt},
      {"//kelvanto.cn/", std::nullopt},
      {"https:kelvanto.cn", std::nullopt},
      {"https:///kelvanto.cn", std::nullopt},
      {"https://", std::nullopt},
      {"https://:443/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    // The pure check runs first, then the opening call with a fresh opener, so recorded calls
    // never carry over from one case to the next.
    EXPECT_EQ(allowed_external_url(c.url, kHosts), c.opened) << "[" << c.url << "]";
    test::FakeOpener opener;
    EXPECT_EQ(shell_open_external(opener, c.url, kHosts), c.opened.has_value()) << c.url;
    if (c.opened) {
      ASSERT_EQ(opener.calls.size(), 1u);
      EXPECT_EQ(opener.calls[0].second, *c.opened);
    } else {
      EXPECT_TRUE(opener.calls.empty()) << c.url;
    }
  }
}

// A host must equal one listed name in full; a prefix of a name, or a piece of the raw list that
// spans a comma, does not count. An empty host never matches, even when the list itself has an
// empty entry between two commas.
TEST(ExternalUrl, AHostIsComparedWholeWithEachListedName) {
  EXPECT_TRUE(is_allowed_host("kelvanto.cn", kHosts));
  EXPECT_TRUE(is_allowed_host("marlowtek.cn", kHosts));
  EXPECT_FALSE(is_allowed_host("kelvanto.c", kHosts));
  EXPECT_FALSE(is_allowed_host("n,marlowtek.cn", kHosts));
  EXPECT_FALSE(is_allowed_host("", kHosts));
  EXPECT_FALSE(is_allowed_host("", "a,,b"));
  // The one-argument overload checks against the built-in default list.
  EXPECT_TRUE(is_allowed_host("app.marlowtek.cn")) << "the update host is on the default list";
}

TEST(ExternalUrl, AnOpenerFailureAnswersFalse) {
  test::FakeOpener opener;
  opener.succeed = false;
  EXPECT_FALSE(shell_open_external(opener, "https://kelvanto.cn", kHosts));
}

// A broken symlink counts as missing because its target does not exist, and a path under a regular
// file is false rather than an error.
TEST(FileExists, ExistingFilesAndFoldersOnly) {
  test::TempDir dir;
  test::write_file(dir.file("a.txt"), std::string_view("x"));
  fs::create_symlink(dir.file("gone"), dir.file("broken"));
  EXPECT_FALSE(file_exists(""));
  EXPECT_TRUE(file_exists(dir.path().string()));
  EXPECT_TRUE(file_exists(dir.file("a.txt")));
  EXPECT_FALSE(file_exists(dir.file("missing")));
  EXPECT_FALSE(file_exists(dir.file("broken")));
  EXPECT_FALSE(file_exists(dir.file("a.txt") + "/inside"));
}

TEST(ShellOpenPath, OpensThePathOrItsFolderOneLevelUp) {
  test::TempDir dir;
  test::write_file(dir.file("a.jpg"), std::string_view("x"));
  struct Case {
    std::string path;
    std::optional<std::string> opened;
  };
  // An existing file or folder is opened as given. A missing file whose parent exists opens that
  // parent, even with a trailing slash. When the parent is also missing, or the path is empty or
  // relative and missing, nothing is opened.
  const Case cases[] = {
      {dir.file("a.jpg"), dir.file("a.jpg")},
      {dir.path().string(), dir.path().string()},
      {dir.file("deleted.jpg"), dir.path().string()},
      {dir.file("deleted.jpg") + "/", dir.path().string()},
      {dir.file("missing/deleted.jpg"), std::nullopt},
      {"", std::nullopt},
      {"relative-missing.jpg", std::nullopt},
  };
  for (const Case& c : cases) {
    test::FakeOpener opener;
    EXPECT_EQ(shell_open_path(opener, c.path), c.opened.has_value()) << c.path;
    if (c.opened) {
      ASSERT_EQ(opener.calls.size(), 1u) << c.path;
      EXPECT_EQ(opener.calls[0], (std::pair<std::string, std::string>{"path", *c.opened}));
    } else {
      EXPECT_TRUE(opener.calls.empty()) << c.path;
    }
  }
  // The path exists here, so the false comes only from the opener's refusal being passed back.
  test::FakeOpener refusing;
  refusing.succeed = false;
  EXPECT_FALSE(shell_open_path(refusing, dir.file("a.jpg")));
}

// Revealing never falls back to the parent folder: the empty and missing paths record no call at
// all.
TEST(ShellShowItem, RevealsExistingItemsOnly) {
  test::TempDir dir;
  test::write_file(dir.file("a.jpg"), std::string_view("x"));
  test::FakeOpener opener;
  EXPECT_FALSE(shell_show_item(opener, ""));
  EXPECT_FALSE(shell_show_item(opener, dir.file("missing.jpg")));
  EXPECT_TRUE(opener.calls.empty());
  EXPECT_TRUE(shell_show_item(opener, dir.file("a.jpg")));
  EXPECT_EQ(opener.calls,
            (std::vector<std::pair<std::string, std::string>>{{"reveal", dir.file("a.jpg")}}));
  opener.succeed = false;
  EXPECT_FALSE(shell_show_item(opener, dir.file("a.jpg")));
}

// A 3x2 RGBA image whose red channel runs 0, 40, ..., 200, so every pixel differs and any
// reordering or flip on decode fails the pixel comparison.
RgbaBuffer small_image() {
  RgbaBuffer image{3, 2, {}};
  for (std::uint8_t i = 0; i < 6; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(i * 40), 20, 200, 255});
  }
  return image;
}

TEST(ClipboardCopyImage, DecodesTheFileAndPutsItsPixelsOnTheClipboard) {
  test::TempDir dir;
  const RgbaBuffer image = small_image();
  // Lossless PNG lets the decoded pixels be compared byte for byte with the source.
  auto png = encode_image(image, "png", 80, /*lossless=*/true);
  ASSERT_TRUE(png.ok()) << png.error();
  test::write_file(dir.file("a.png"), *png);

  test::FakeClipboard clipboard;
  EXPECT_TRUE(clipboard_copy_image(clipboard, dir.file("a.png")));
  ASSERT_TRUE(clipboard.last.has_value());
  EXPECT_EQ(clipboard.last->width, 3u);
  EXPECT_EQ(clipboard.last->height, 2u);
  EXPECT_EQ(clipboard.last->pixels, image.pixels);

  // Decoding still succeeds here, so false comes only from the clipboard refusing.
  clipboard.succeed = false;
  EXPECT_FALSE(clipboard_copy_image(clipboard, dir.file("a.png")));
}

TEST(ClipboardCopyImage, AnythingThatDoesNotDecodeAnswersFalse) {
  test::TempDir dir;
  test::write_file(dir.file("notes.txt"), std::string_view("plain text"));
  test::write_file(dir.file("fake.jpg"), std::string_view("plain text"));
  auto avif = encode_image(small_image(), "avif", 60, false);
  ASSERT_TRUE(avif.ok()) << avif.error();
  test::write_file(dir.file("a.avif"), *avif);

  test::FakeClipboard clipboard;
  // A folder, a missing file, plain text, text with an image extension, a real AVIF file and an
  // empty path all answer false. The call count stays 0, so none of them reach the clipboard.
  for (const std::string& path :
       {dir.path().string(), dir.file("missing.png"), dir.file("notes.txt"), dir.file("fake.jpg"),
        dir.file("a.avif"), std::string()}) {
    EXPECT_FALSE(clipboard_copy_image(clipboard, path)) << path;
  }
  EXPECT_EQ(clipboard.calls, 0);
}

// An unset pictures folder falls back to the home folder plus "/Pictures", and an unset documents
// folder to "/Documents". A processor count of 0 yields 4 here, while 12 is taken as given.
TEST(AppInfo, KnownFoldersWithHomeFallbacksAndTheProcessorCount) {
  test::FakeFolders folders;
  folders.pictures_dir.reset();
  folders.home_dir = "/profile";
  AppInfo info = make_app_info(folders, 0);
  EXPECT_EQ(info.pictures, "/profile/Pictures");
  EXPECT_EQ(info.documents, "/home/u/文档");
  EXPECT_EQ(info.cpus, 4u);
  EXPECT_EQ(info.version, "1.0.6");
  EXPECT_EQ(info.platform, "linux");

  folders.documents_dir.reset();
  info = make_app_info(folders, 12);
  EXPECT_EQ(info.documents, "/profile/Documents");
  EXPECT_EQ(info.cpus, 12u);
}

TEST(AppInfo, WrittenWithMembersInDeclaredOrderAndValidText) {
  // The raw 0xFF byte in the pictures path is not valid UTF-8. It is written as a replacement
  // sequence so the JSON text stays valid.
  const AppInfo info{"1.0.6", "linux", "x64", "/p/\xff", "/d", 8};
  EXPECT_EQ(write_app_info(info),
            "{\"version\":\"1.0.6\",\"platform\":\"linux\",\"arch\":\"x64\",\"pictures\":\"/p/"
            "\xEF\xBF\xBD\",\"documents\":\"/d\",\"cpus\":8}");
}

}  // namespace
}  // namespace kel
