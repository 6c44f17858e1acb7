/*
 * Checks how output paths are built: template expansion, file-name cleaning and cutting by bytes,
 * the choice of output folder, and the conflict policies rename, overwrite and skip.
 * build_output_path takes the input, an optional root, the target extension, the options and a
 * ReservedPaths set for one job. Each call reserves the name it returns, so later calls in the
 * same job get numbered names. The OutputNaming fixture keeps one set across a test. Real files,
 * symlinks and hard links in a temporary folder decide what counts as taken on disk and what
 * counts as the input itself.
 */
#include "engine/output_naming.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/path_identity.hpp"
#include "base/text.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

namespace fs = std::filesystem;

// Builds the long names for the length cases; repeat("图", 100) is 300 bytes.
std::string repeat(const std::string& unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Only the template and the conflict policy change; mode, dir and keepStructure keep their
// defaults.
OutputOptions options_with(std::string templ, std::string conflict = "rename") {
  OutputOptions o;
  o.template_ = std::move(templ);
  o.conflict = std::move(conflict);
  return o;
}

TEST(OutputTemplate, ExpandsKeysOnePassLeftToRight) {
  const TemplateValues values{"photo", "_min", "001", "20250917", "800", "600", "jpg", "png"};
  struct Case {
    const char* templ;
    const char* expanded;
  };
  // A key matches only as an exact {key}, in any case. Unknown keys, unclosed braces and keys with
  // spaces stay literal. In "{a{name}" the scan picks up again at the second brace, giving
  // "{aphoto". In "{{name}}" only the inner key expands.
  const Case cases[] = {
      {"{name}{suffix}", "photo_min"},
      {"{Name}-{INDEX}-{date}", "photo-001-20250917"},
      {"{width}x{height}", "800x600"},
      {"{format}.{ext}", "jpg.png"},
      {"{foo}{name}", "{foo}photo"},
      {"{name", "{name"},
      {"{", "{"},
      {"{}", "{}"},
      {"", ""},
      {"{a{name}", "{aphoto"},
      {"{ name }", "{ name }"},
      {"}{suffix}{", "}_min{"},
      {"{{name}}", "{photo}"},
      {"图{name}图", "图photo图"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    EXPECT_EQ(expand_output_template(c.templ, values), c.expanded);
  }
}

TEST(OutputTemplate, ValuesAreNeverExpandedAgain) {
  TemplateValues values;
  values.name = "{suffix}";
  values.suffix = "_min";
  // Expansion is one pass, so the inserted "{suffix}" is not scanned again.
  EXPECT_EQ(expand_output_template("{name}", values), "{suffix}");
}

TEST(SanitizeFileName, Table) {
  struct Case {
    std::string raw;
    std::string clean;
  };
  // The characters <>:"/\|?* and controls such as tab, CR and LF are dropped. A reserved device
  // name gets a leading underscore, in any case, but only when it is the whole trimmed name, so
  // com0, com10, con.txt and console stay as they are. Runs of ideographic or no-break spaces
  // become one space. Leading dots and spaces and trailing dots and spaces are removed. An empty
  // result becomes "image", and invalid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {"", "image"},
      {"   ", "image"},
      {"...", "image"},
      {"<>:\"/\\|?*", "image"},
      {"a<b>c:d\"e/f\\g|h?i*j", "abcdefghij"},
      {"photo", "photo"},
      {"CON", "_CON"},
      {"con", "_con"},
      {"Aux", "_Aux"},
      {"nul ", "_nul"},
      {"prn.", "_prn"},
      {"COM1", "_COM1"},
      {"lpt9", "_lpt9"},
      {"com0", "com0"},
      {"lpt0", "lpt0"},
      {"com10", "com10"},
      {"con.txt", "con.txt"},
      {"console", "console"},
      {"a\u3000b\u00a0\u00a0c", "a b c"},
      {"a\tb", "ab"},
      {"a\r\nb", "ab"},
      {"  lead   trail  ", "lead trail"},
      {"name. . .", "name"},
      // A leading dot would hide the file on Linux.
      {".hidden", "hidden"},
      {"....garden", "garden"},
      {". . x.", "x"},
      {"\u3000.x", "x"},
      {".con", "_con"},
      {"x\x7f", "x\x7f"},
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {repeat("a", 200), repeat("a", 180)},
      {repeat("a", 179) + " b", repeat("a", 179) + " "},
  };
  // The trim runs before the cut to 180: repeat("a", 179) + " b" keeps its space because the cut
  // comes after.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(sanitize_file_name(c.raw), c.clean);
  }
}

TEST(SanitizeFileName, CutKeepsRoomWithin255BytesWithoutSplittingCharacters) {
  struct Case {
    std::string raw;
    std::string clean;
  };
  // Two limits apply: 180 characters, and 243 bytes, which is 255 minus the 12 bytes of "
  // (9999).tiff". With 图 at 3 bytes, 81 fit; with é at 2 bytes, 121 (242 bytes); with the 4-byte
  // emoji, 60 (240); after "a", 80 图 make 241 bytes, and 81 would make 244.
  const Case cases[] = {
      {repeat("图", 100), repeat("图", 81)},                 // 3 bytes each: 243 bytes
      {repeat("é", 181), repeat("é", 121)},                  // 2 bytes each: 242 bytes
      {repeat("\U0001F600", 70), repeat("\U0001F600", 60)},  // 4 bytes each: 240 bytes
      {"a" + repeat("图", 100), "a" + repeat("图", 80)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_file_name(c.raw), c.clean);
  }
  // The longest numbered name still fits one Linux name.
  const std::string stem = sanitize_file_name(repeat("名", 300));
  // The stem plus " (9999).tiff" must stay within one 255-byte name.
  EXPECT_LE((stem + " (9999).tiff").size(), 255u);
  EXPECT_TRUE(is_valid_utf8(stem));
}

TEST(OutputFolder, Table) {
  struct Case {
    const char* label;
    std::string mode, dir;
    bool keep;
    std::string root, input, folder;
  };
  // With keepStructure, the input's folder relative to the root is rebuilt under dir. If the input
  // is not under the root (a case difference counts), or its path has any ".." part, the output
  // goes to dir itself. An empty root, mode "same" or an empty dir each use the input's own
  // folder, and a bare file name gives ".".
  const Case cases[] = {
      {"sub-folders kept", "custom", "/out", true, "/in", "/in/a/b/x.png", "/out/a/b"},
      {"directly in the root", "custom", "/out", true, "/in", "/in/x.png", "/out"},
      {"root differs in case", "custom", "/out", true, "/IN", "/in/a/b/x.png", "/out"},
      {"root with trailing slash", "custom", "/out", true, "/in/", "/in/a/b/x.png", "/out/a/b"},
      {"doubled separators", "custom", "/out/", true, "/in", "/in//a///b/x.png", "/out/a/b"},
      {"empty root: the input's own folder", "custom", "/out", true, "", "/in/a/x.png", "/in/a"},
      {"outside the root", "custom", "/out", true, "/in", "/other/x.png", "/out"},
      {"leading ..", "custom", "/out", true, "/in", "/in/../etc/x.png", "/out"},
      {".. further down", "custom", "/out", true, "/in", "/in/a/../../etc/x.png", "/out"},
      {".. inside", "custom", "/out", true, "/in", "/in/a/../b/x.png", "/out"},
      {"relative paths", "custom", "out", true, "in", "in/a/x.png", "out/a"},
      {"keepStructure off", "custom", "/out", false, "/in", "/in/a/b/x.png", "/out"},
      {"mode same", "same", "/out", true, "/in", "/in/a/b/x.png", "/in/a/b"},
      {"empty dir", "custom", "", true, "/in", "/in/a/b/x.png", "/in/a/b"},
      {"bare file name", "custom", "", true, "", "x.png", "."},
      {"file at the root", "same", "", true, "", "/x.png", "/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OutputOptions o;
    o.mode = c.mode;
    o.dir = c.dir;
    o.keepStructure = c.keep;
    EXPECT_EQ(output_folder(c.input, c.root, o), c.folder);
  }
}

// Each test gets a fresh temporary folder and one ReservedPaths, so repeated name() calls act as
// files of one job.
class OutputNaming : public ::testing::Test {
 protected:
  std::string in(const std::string& name) const { return dir_.file(name); }
  // Writes one byte, so the path counts as taken on disk.
  std::string touch(const std::string& name) const {
    const std::string path = in(name);
    test::write_file(path, "x");
    return path;
  }
  std::optional<std::string> name(const std::string& input, const OutputOptions& options,
                                  std::string_view ext = "jpg", std::uint64_t index = 1,
                                  std::uint32_t width = 0, std::uint32_t height = 0) {
    // Passes an empty root. Tests that set a dir also turn keepStructure off, because with an
    // empty root the input's own folder would be used.
    return build_output_path(input, "", ext, options, reserved_, index, width, height);
  }

  test::TempDir dir_;
  ReservedPaths reserved_;
};

TEST_F(OutputNaming, DefaultOptionsGoBesideTheInput) {
  EXPECT_EQ(name(touch("IMG_1.JPG"), OutputOptions{}), in("IMG_1_min.jpg"));
  // The default gives {name} plus "_min" with the target extension; a bare input name yields a
  // "./" path.
  EXPECT_EQ(name("IMG_2.JPG", OutputOptions{}), "./IMG_2_min.jpg");
}

TEST_F(OutputNaming, TemplateKeys) {
  const std::string photo = in("photo.PNG");
  // {index} is padded to three digits (42 → 042, while 1234 stays), {format} is the target
  // extension, and {ext} is the input's extension in lower case (PNG → png).
  EXPECT_EQ(name(photo, options_with("{name}-{index}-{width}x{height}-{format}-{ext}-{suffix}"),
                 "webp", 42, 800, 600),
            in("photo-042-800x600-webp-png-_min.webp"));
  EXPECT_EQ(name(photo, options_with("{index}"), "jpg", 1234), in("1234.jpg"));
  // Zero width and height expand to nothing, leaving "x".
  EXPECT_EQ(name(photo, options_with("{width}x{height}"), "jpg", 2, 0, 0), in("x.jpg"));
  // Only the last extension is split off: name "archive.tar", ext "gz". The "|" is dropped, giving
  // "archive.targz".
  EXPECT_EQ(name(in("archive.tar.gz"), options_with("{name}|{ext}")), in("archive.targz.jpg"));
  // The leading dot of ".hidden" is stripped, and {ext} is empty.
  EXPECT_EQ(name(in(".hidden"), options_with("{name}[{ext}]")), in("hidden[].jpg"));
  // A path ending in ".." gives a name that cleans to "image", in the parent folder.
  EXPECT_EQ(name(dir_.path().string() + "/..", options_with("{name}")),
            dir_.path().string() + "/image.jpg");
}

TEST_F(OutputNaming, DateKeyIsTheLocalDate) {
  // Reads the date before and after the call, so a run that crosses midnight still matches one of
  // them.
  const auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return std::string(text);
  };
  const std::string before = today();
  const std::optional<std::string> path = name(in("p.png"), options_with("{Name}-{INDEX}-{date}"));
  const std::string after = today();
  ASSERT_TRUE(path);
  EXPECT_TRUE(*path == in("p-001-" + before + ".jpg") || *path == in("p-001-" + after + ".jpg"))
      << *path;
}

TEST_F(OutputNaming, FileNameTable) {
  struct Case {
    const char* templ;
    const char* ext;
    std::string file_name;
  };
  // Each case uses a fresh set, so no case numbers another. A trailing copy of the target
  // extension, in any case, is not doubled, while a different one (".jpg" when the target is png)
  // stays in the name. "../../{name}" loses its slashes and then its leading dots, so it stays in
  // the folder. "name .jpg" loses ".jpg" and then its trailing space.
  const Case cases[] = {
      {"{name}.jpg", "png", "photo.jpg.png"},
      {"{name}.PNG", "png", "photo.png"},
      {"{name}.png.png", "png", "photo.png"},
      {"{foo}{name}", "jpg", "{foo}photo.jpg"},
      {"{name", "jpg", "{name.jpg"},
      {"{}", "jpg", "{}.jpg"},
      {"", "jpg", "image.jpg"},
      {".jpg", "jpg", "image.jpg"},
      {"CON", "jpg", "_CON.jpg"},
      {"com0", "jpg", "com0.jpg"},
      {"a :b", "tiff", "a b.tiff"},
      {"name .jpg", "jpg", "name.jpg"},
      {".{name}", "jpg", "photo.jpg"},
      {"../../{name}", "jpg", "photo.jpg"},
      {". {name}.jpg", "jpg", "photo.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.templ);
    ReservedPaths fresh;
    EXPECT_EQ(build_output_path(in("photo.gif"), "", c.ext, options_with(c.templ), fresh, 1, 0, 0),
              in(c.file_name));
  }
  ReservedPaths fresh;
  const auto long_name =
      build_output_path(in("photo.gif"), "", "jpg", options_with(repeat("s", 200)), fresh, 1, 0, 0);
  // A 200-character template is cut to 180 before the extension.
  EXPECT_EQ(long_name, in(repeat("s", 180) + ".jpg"));
}

// Linux names hold 255 bytes: a name cut to fit loses the end of {name}, on a character
// boundary, and keeps the suffix, the rest of the template and the extension.
TEST_F(OutputNaming, NameCutToTheByteLimitKeepsItsSuffix) {
  struct Case {
    const char* label;
    std::string input_stem;
    const char* templ;
    std::string file_name;
  };
  // The name before ".jpg" may take 243 bytes. 83 three-byte characters plus "_min" would be 253,
  // so {name} keeps 79 (237 + 4 = 241), and 80 would make 244. Emoji: 59 × 4 + 4 = 240. With
  // {name} twice, both copies shrink alike: 39 + 39 characters, 234 bytes, plus "-" and "_min" is
  // 239, while 40 each would make 245. The last case is 79 characters, 241 bytes, and fits as it
  // is.
  const Case cases[] = {
      {"83 Chinese characters", repeat("长", 81) + "结尾", "{name}{suffix}",
       repeat("长", 79) + "_min.jpg"},  // 241 bytes before the extension
      {"4-byte characters", repeat("\U0001F600", 70), "{name}{suffix}",
       repeat("\U0001F600", 59) + "_min.jpg"},
      {"name twice", repeat("长", 60), "{name}-{name}{suffix}",
       repeat("长", 39) + "-" + repeat("长", 39) + "_min.jpg"},
      {"fits as it is", repeat("长", 77) + "结尾", "{name}{suffix}",
       repeat("长", 77) + "结尾_min.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ReservedPaths fresh;
    const auto path = build_output_path(in(c.input_stem + ".png"), "", "jpg", options_with(c.templ),
                                        fresh, 1, 0, 0);
    ASSERT_TRUE(path);
    const std::string file_name = fs::path(*path).filename().string();
    EXPECT_EQ(file_name, c.file_name);
    // Subtracting 4 drops ".jpg"; adding " (9999).tiff" must still fit in 255 bytes.
    EXPECT_LE(file_name.size() - 4 + std::string(" (9999).tiff").size(), 255u);
  }
}

TEST_F(OutputNaming, NumberedNamesFollowTheBaseName) {
  const OutputOptions o = options_with("{name}.png.png");
  // The first name is photo.png. The numbers then go after that whole base, before the added
  // extension.
  EXPECT_EQ(name(in("photo.jpg"), o, "png"), in("photo.png"));
  EXPECT_EQ(name(in("photo.jpg"), o, "png"), in("photo.png (1).png"));
  EXPECT_EQ(name(in("photo.jpg"), o, "png"), in("photo.png (2).png"));
}

TEST_F(OutputNaming, TheInputItselfIsNeverTheOutput) {
  const std::string input = touch("IMG.jpg");
  // A name equal to the input is numbered under every policy, so no policy replaces or skips onto
  // the source.
  for (const char* policy : {"rename", "overwrite", "skip"}) {
    SCOPED_TRACE(policy);
    ReservedPaths fresh;
    EXPECT_EQ(build_output_path(input, "", "jpg", options_with("{name}", policy), fresh, 1, 0, 0),
              in("IMG (1).jpg"));
  }
  touch("IMG (1).jpg");
  // Once numbering starts, overwrite also passes over names taken on disk: IMG (1).jpg exists, so
  // the next is IMG (2).jpg.
  EXPECT_EQ(name(input, options_with("{name}", "overwrite")), in("IMG (2).jpg"));
}

TEST_F(OutputNaming, TheInputIsRecognisedThroughLinks) {
  const std::string input = touch("IMG.jpg");
  fs::create_directory(in("real"));
  const std::string real_input = touch("real/IMG.jpg");
  fs::create_directory_symlink(in("real"), in("alias"));
  fs::create_symlink(input, in("link.jpg"));
  fs::create_hard_link(input, in("hard.jpg"));

  OutputOptions through_folder = options_with("{name}", "overwrite");
  through_folder.dir = in("alias");
  through_folder.keepStructure = false;
  // The input is recognised by the file, not by its spelling: through a linked folder, a symlink
  // and a hard link, the output lands on it and is numbered instead.
  EXPECT_EQ(name(real_input, through_folder), in("alias/IMG (1).jpg"));
  EXPECT_EQ(name(input, options_with("link", "overwrite")), in("link (1).jpg"));
  EXPECT_EQ(name(input, options_with("hard", "overwrite")), in("hard (1).jpg"));
  ReservedPaths fresh;
  // Skip does not skip the existing hard link either, because that file is the input.
  EXPECT_EQ(build_output_path(input, "", "jpg", options_with("hard", "skip"), fresh, 1, 0, 0),
            in("hard (1).jpg"));
}

// Lays out files below `dir`: "name" a file, "name -> target" a link, "name => target" a hard
// link.
void lay_out(const test::TempDir& dir, const std::vector<std::string>& entries) {
  // Only one marker is in an entry, so std::min of the two finds picks it, as the other find is
  // npos. Parent folders are made before the link or file.
  for (const std::string& entry : entries) {
    const std::size_t soft = entry.find(" -> ");
    const std::size_t hard = entry.find(" => ");
    const std::string name = dir.file(entry.substr(0, std::min(soft, hard)));
    fs::create_directories(fs::path(name).parent_path());
    if (soft != std::string::npos) {
      fs::create_symlink(dir.file(entry.substr(soft + 4)), name);
    } else if (hard != std::string::npos) {
      fs::create_hard_link(dir.file(entry.substr(hard + 4)), name);
    } else {
      test::write_file(name, "x");
    }
  }
}

// Garden.png named {name} as JPEG would go to Garden.jpg. When that is another input of the job,
// however the job lists or reaches it, the name is numbered under every policy, as for the file's
// own input, and the early test of "skip" agrees. A file that is no input is overwritten or
// skipped as before.
TEST(OutputNamingJobInputs, AnotherInputOfTheJobIsNeverTheOutput) {
  using Names = std::array<std::string, 3>;  // under rename, overwrite, skip; empty: none
  struct Case {
    const char* label;
    std::vector<std::string> on_disk;       // besides Garden.png
    std::vector<std::string> other_inputs;  // as the job lists them
    std::string output_dir;                 // empty: beside the input
    Names names;
  };
  const Names first = {"Garden (1).jpg", "Garden (1).jpg", "Garden (1).jpg"};
  const Names second = {"Garden (2).jpg", "Garden (2).jpg", "Garden (2).jpg"};
  const Names in_alias = {"a/Garden (1).jpg", "a/Garden (1).jpg", "a/Garden (1).jpg"};
  // In "number 1 an input gone", Garden (1).jpg is listed as an input though it is not on disk, so
  // it is passed over too and the name becomes Garden (2).jpg. In "no input", the existing
  // Garden.jpg is numbered under rename, overwritten under overwrite and skipped under skip.
  const Case cases[] = {
      {"another input", {"Garden.jpg"}, {"Garden.jpg"}, "", first},
      {"another spelling", {"Garden.jpg"}, {"./Garden.jpg"}, "", first},
      {"an input gone, spelled otherwise", {}, {"r/..//Garden.jpg"}, "", first},
      {"a hard link to an input", {"P.jpg", "Garden.jpg => P.jpg"}, {"P.jpg"}, "", first},
      {"a link to an input", {"r/P.jpg", "Garden.jpg -> r/P.jpg"}, {"r/P.jpg"}, "", first},
      {"through a linked folder", {"r/Garden.jpg", "a -> r"}, {"r/Garden.jpg"}, "a", in_alias},
      {"number 1 an input gone", {"Garden.jpg"}, {"Garden.jpg", "Garden (1).jpg"}, "", second},
      {"no input", {"Garden.jpg"}, {"Storm.jpg"}, "", {"Garden (1).jpg", "Garden.jpg", ""}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    lay_out(dir, c.on_disk);
    const std::string garden = dir.file("Garden.png");
    test::write_file(garden, "x");
    JobInputs inputs;
    // The file being named is itself listed as an input of the job.
    inputs.add(garden);
    for (const std::string& name : c.other_inputs) inputs.add(dir.file(name));

    const char* const policies[] = {"rename", "overwrite", "skip"};
    for (std::size_t p = 0; p < 3; ++p) {
      const char* policy = policies[p];
      const std::string& expected = c.names[p];
      SCOPED_TRACE(policy);
      OutputOptions o = options_with("{name}", policy);
      if (!c.output_dir.empty()) {
        o.dir = dir.file(c.output_dir);
        o.keepStructure = false;
      }
      // A fresh set from the job's inputs for each policy, so one policy's reservation cannot
      // number the next.
      ReservedPaths reserved(inputs);
      EXPECT_EQ(build_output_path(garden, "", "jpg", o, reserved, 1, 0, 0),
                expected.empty() ? std::nullopt : std::optional(dir.file(expected)));
      // The early skip check must say "skip" exactly where build_output_path returns no path.
      EXPECT_EQ(skips_existing_output(garden, "", "jpg", o, inputs, 1, 0, 0), expected.empty());
    }
  }
}

TEST_F(OutputNaming, SkipPolicy) {
  touch("photo_min.jpg");
  const std::string photo = touch("photo.jpg");
  EXPECT_EQ(name(photo, options_with("{name}{suffix}", "skip")), std::nullopt);
  // A skipped file reserves nothing.
  EXPECT_FALSE(reserved_.contains(path_key(in("photo_min.jpg"))));
}

TEST_F(OutputNaming, SkipPolicyBetweenTwoFilesOfOneJob) {
  fs::create_directories(in("a"));
  fs::create_directories(in("b"));
  fs::create_directories(in("out"));
  OutputOptions o = options_with("{name}{suffix}", "skip");
  o.dir = in("out");
  o.keepStructure = false;
  // The first output is not on disk yet: the second file gets a number.
  EXPECT_EQ(name(in("a/photo.png"), o), in("out/photo_min.jpg"));
  EXPECT_EQ(name(in("b/photo.png"), o), in("out/photo_min (1).jpg"));
  // Once it is written, a third file with the same name is skipped.
  touch("out/photo_min.jpg");
  EXPECT_EQ(name(in("c/photo.png"), o), std::nullopt);
}

TEST_F(OutputNaming, OverwritePolicy) {
  touch("photo_min.jpg");
  const OutputOptions o = options_with("{name}{suffix}", "overwrite");
  // Overwrite may take a name that exists on disk, but it reserves it for this job.
  EXPECT_EQ(name(in("photo.png"), o), in("photo_min.jpg"));
  // A second file of the job never gets the same output.
  EXPECT_EQ(name(in("photo.webp"), o), in("photo_min (1).jpg"));
  EXPECT_EQ(name(in("photo.gif"), o), in("photo_min (2).jpg"));
}

TEST_F(OutputNaming, OverwriteOfANameReservedButNotYetWritten) {
  const OutputOptions o = options_with("{name}{suffix}", "overwrite");
  EXPECT_EQ(name(in("photo.png"), o), in("photo_min.jpg"));
  // A name reserved but not yet written still blocks the next file under overwrite.
  EXPECT_EQ(name(in("photo.bmp"), o), in("photo_min (1).jpg"));
}

TEST_F(OutputNaming, RenamePolicyTakesTheFirstFreeNumber) {
  touch("photo_min.jpg");
  touch("photo_min (1).jpg");
  EXPECT_EQ(name(in("photo.png"), OutputOptions{}), in("photo_min (2).jpg"));
  // The first call's reservation moves the second call on to the next number.
  EXPECT_EQ(name(in("photo.png"), OutputOptions{}), in("photo_min (3).jpg"));
}

TEST_F(OutputNaming, DanglingLinkCountsAsTaken) {
  fs::create_symlink(in("nowhere/target.jpg"), in("photo_min.jpg"));
  fs::create_symlink(in("gone.jpg"), in("photo_min (1).jpg"));
  // Dangling links count as taken, so rename goes to (2) and skip skips.
  EXPECT_EQ(name(in("photo.png"), options_with("{name}{suffix}", "rename")),
            in("photo_min (2).jpg"));
  ReservedPaths fresh;
  EXPECT_EQ(build_output_path(in("photo.png"), "", "jpg", options_with("{name}{suffix}", "skip"),
                              fresh, 1, 0, 0),
            std::nullopt);
}

TEST_F(OutputNaming, ReservationAcrossTwoFilesOfAJob) {
  // Two inputs named photo from different folders share one flat output folder.
  OutputOptions o;
  o.dir = in("out");
  o.keepStructure = false;
  const auto first = name(in("a/photo.png"), o);
  const auto second = name(in("b/photo.png"), o);
  EXPECT_EQ(first, in("out/photo_min.jpg"));
  EXPECT_EQ(second, in("out/photo_min (1).jpg"));
  EXPECT_TRUE(reserved_.contains(path_key(*first)));
  EXPECT_TRUE(reserved_.contains(path_key(*second)));
  // Another job starts with its own set.
  ReservedPaths other_job;
  // A new set holds none of the first job's names, so the same input gets the first name again.
  EXPECT_EQ(build_output_path(in("a/photo.png"), "", "jpg", o, other_job, 1, 0, 0), first);
}

TEST_F(OutputNaming, KeepStructureBelowTheRoot) {
  OutputOptions o;
  o.dir = in("out");
  const std::string root = in("src");
  EXPECT_EQ(build_output_path(in("src/a/b/x.png"), root, "jpg", o, reserved_, 1, 0, 0),
            in("out/a/b/x_min.jpg"));
  // A path with ".." goes directly into dir, not into a folder above it.
  EXPECT_EQ(build_output_path(in("src/a/../../x.png"), root, "jpg", o, reserved_, 1, 0, 0),
            in("out/x_min.jpg"));
}

TEST_F(OutputNaming, NumberingExhaustedSkipsTheFile) {
  // Reserves photo_min.jpg when from is 0, and the numbers from max(from, 1) through 9999.
  const auto reserve_all = [&](ReservedPaths& reserved, int from) {
    reserved.with_lock([&](ReservedPaths::Keys& keys) {
      if (from == 0) keys.insert(path_key(in("photo_min.jpg")));
      for (int n = std::max(from, 1); n <= 9999; ++n) {
        keys.insert(path_key(in("photo_min (" + std::to_string(n) + ").jpg")));
      }
    });
  };
  for (const char* policy : {"rename", "overwrite", "skip"}) {
    SCOPED_TRACE(policy);
    ReservedPaths all_reserved;
    reserve_all(all_reserved, 0);
    // With every candidate taken, each policy gives no path and reserves nothing past 9999.
    EXPECT_EQ(build_output_path(in("photo.png"), "", "jpg", options_with("{name}{suffix}", policy),
                                all_reserved, 1, 0, 0),
              std::nullopt);
    EXPECT_FALSE(all_reserved.contains(path_key(in("photo_min (10000).jpg"))));
  }
  // Taken on disk and reserved in the job alike.
  touch("photo_min.jpg");
  touch("photo_min (1).jpg");
  reserve_all(reserved_, 2);
  // Rename finds 0 and 1 on disk and 2 to 9999 reserved, so it gives up. Overwrite may still take
  // photo_min.jpg, which is only on disk.
  EXPECT_EQ(name(in("photo.png"), OutputOptions{}), std::nullopt);
  EXPECT_EQ(name(in("photo.png"), options_with("{name}{suffix}", "overwrite")),
            in("photo_min.jpg"));
}

// Eight threads share one ReservedPaths; 200 distinct paths show that testing and reserving a name
// happen as one step.
TEST_F(OutputNaming, ConcurrentWorkersNeverShareAName) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 25;
  std::vector<std::vector<std::optional<std::string>>> results(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        results[t].push_back(
            build_output_path(in("photo.png"), "", "jpg", OutputOptions{}, reserved_, 1, 0, 0));
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  std::set<std::string> unique;
  for (const auto& list : results) {
    for (const auto& path : list) {
      ASSERT_TRUE(path);
      unique.insert(*path);
    }
  }
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

// A failure inside one request fails that request only: the names stay as they were and the
// next request goes on.
TEST(ReservedPathsLock, AFailureInsideFailsThatRequestOnly) {
  ReservedPaths reserved;
  reserved.with_lock([](ReservedPaths::Keys& keys) { keys.insert("kept"); });
  // The throwing callback leaves the keys as they were, and the next with_lock call still gets in.
  EXPECT_THROW(reserved.with_lock([](ReservedPaths::Keys&) -> int { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_TRUE(reserved.contains("kept"));
  EXPECT_FALSE(reserved.contains("x"));
  reserved.with_lock([](ReservedPaths::Keys& keys) { keys.insert("x"); });
  EXPECT_TRUE(reserved.contains("x"));
}

}  // namespace
}  // namespace kel
