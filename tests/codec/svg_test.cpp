#include "codec/svg.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "codec/messages.hpp"
#include "codec/probe.hpp"
#include "support/image_fixtures.hpp"
#include "support/svg_fixtures.hpp"
#include "support/test_support.hpp"

namespace kel {
namespace {

using test::bytes_of;
using test::costly_style_sheet;
using test::empty_groups;

const std::string kCorrupt(msg::kCorruptImage);
const std::string kTooLarge(msg::kTooLarge);

// Gzip of `head` followed by `padding` spaces, compressed in a stream so that a large
// document never sits in memory.
std::vector<std::uint8_t> gzip(std::string_view head, std::size_t padding = 0,
                               std::string_view tail = "") {
  z_stream z{};
  if (deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> chunk;
  const std::string spaces(1 << 20, ' ');
  auto feed = [&](std::string_view piece, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    do {
      z.next_out = chunk.data();
      z.avail_out = chunk.size();
      deflate(&z, flush);
      out.insert(out.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  for (std::size_t left = padding; left > 0;) {
    const std::size_t n = std::min(left, spaces.size());
    feed(std::string_view(spaces).substr(0, n), Z_NO_FLUSH);
    left -= n;
  }
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

const std::uint8_t* pixel(const RgbaBuffer& image, std::uint32_t x, std::uint32_t y) {
  return image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
}

bool all_transparent(const RgbaBuffer& image) {
  for (std::size_t i = 0; i < image.pixels.size(); ++i) {
    if (image.pixels[i] != 0) return false;
  }
  return true;
}

TEST(SvgMeasure, CanvasSizeFromTheDocument) {
  struct Case {
    std::string name;
    std::string svg;
    std::uint32_t width, height;
  };
  const std::vector<Case> cases = {
      {"fractional width rounds up",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="5"/>)", 11, 5},
      {"neither size nor view box", R"(<svg xmlns="http://www.w3.org/2000/svg"/>)", 100, 100},
      {"view box only", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 20"/>)", 40, 20},
      {"percentage of the view box",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="50%" viewBox="0 0 40 20"/>)", 20, 20},
      {"percentage without view box",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="50%"/>)", 30, 50},
      {"physical and font units at 96 dpi",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="1in" height="2em"/>)", 96, 24},
      {"millimetres", R"(<svg xmlns="http://www.w3.org/2000/svg" width="25.4mm" height="72pt"/>)",
       96, 96},
      {"below one pixel is one pixel",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="0.25" height="3"/>)", 1, 3},
      {"largest accepted square",
       R"(<svg xmlns="http://www.w3.org/2000/svg" width="16383" height="16383"/>)", 16383, 16383},
      {"byte-order mark and declaration",
       "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"7\" "
       "height=\"9\"/>",
       7, 9},
  };
  for (const Case& c : cases) {
    auto canvas = measure_svg(bytes_of(c.svg));
    ASSERT_TRUE(canvas.ok()) << c.name << ": " << canvas.error();
    EXPECT_EQ(canvas->width, c.width) << c.name;
    EXPECT_EQ(canvas->height, c.height) << c.name;
  }
}

TEST(SvgMeasure, RejectsWhatCannotBeParsedOrDrawn) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> data;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"garbage", bytes_of("this is not an image"), kCorrupt},
      {"empty", {}, kCorrupt},
      {"not an svg root", bytes_of("<html xmlns=\"http://www.w3.org/1999/xhtml\"/>"), kCorrupt},
      {"unclosed element", bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"><g>"), kCorrupt},
      {"Latin-1 text",
       bytes_of("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><svg "
                "xmlns=\"http://www.w3.org/2000/svg\" width=\"5\" "
                "height=\"5\"><title>caf\xE9</title></svg>"),
       kCorrupt},
      {"zero width", bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="5"/>)"),
       kCorrupt},
      {"cut gzip",
       [] {
         auto z = gzip(R"(<svg xmlns="http://www.w3.org/2000/svg" width="5" height="5"/>)");
         z.resize(z.size() / 2);
         return z;
       }(),
       kCorrupt},
      {"over the pixel limit",
       bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16384" height="16384"/>)"),
       kTooLarge},
      {"side beyond the drawing surface",
       bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="40000" height="10"/>)"),
       kTooLarge},
      {"astronomical side",
       bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="1e30" height="1"/>)"), kTooLarge},
  };
  for (const Case& c : cases) {
    auto canvas = measure_svg(c.data);
    ASSERT_FALSE(canvas.ok()) << c.name;
    EXPECT_EQ(canvas.error(), c.message) << c.name;
    auto image = render_svg(c.data);
    ASSERT_FALSE(image.ok()) << c.name;
    EXPECT_EQ(image.error(), c.message) << c.name;
  }
}

TEST(SvgGzip, CompressedDocumentsAreInflatedWithinTheCap) {
  const std::string doc =
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="12" height="8"><rect width="12" height="8" fill="#00ff00"/></svg>)";
  auto image = render_svg(gzip(doc));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(image->width, 12u);
  EXPECT_EQ(image->height, 8u);
  const std::uint8_t* px = pixel(*image, 3, 3);
  EXPECT_EQ(px[1], 255);
  EXPECT_EQ(px[3], 255);

  // A document that inflates beyond the cap is refused, however small the file.
  const auto bomb = gzip(R"(<svg xmlns="http://www.w3.org/2000/svg" width="5" height="5">)",
                         kSvgDocumentLimit, "</svg>");
  ASSERT_LT(bomb.size(), kSvgDocumentLimit / 100);
  auto refused = measure_svg(bomb);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kCorrupt);

  // Gzip inside gzip is not unpacked a second time.
  auto nested = measure_svg(
      gzip(std::string_view(reinterpret_cast<const char*>(gzip(doc).data()), gzip(doc).size())));
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), kCorrupt);
}

TEST(SvgRender, DrawsAtItsOwnSizeWithStraightAlpha) {
  // Width 10.2: a fill of the whole document covers only a fifth of the eleventh column.
  auto image = render_svg(
      bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10.2" height="5">)"
               R"svg(<rect width="100%" height="100%" fill="rgb(200,100,50)"/></svg>)svg"));
  ASSERT_TRUE(image.ok()) << image.error();
  ASSERT_EQ(image->width, 11u);
  ASSERT_EQ(image->height, 5u);
  ASSERT_EQ(image->pixels.size(), 11u * 5u * 4u);
  for (std::uint32_t y = 0; y < 5; ++y) {
    for (std::uint32_t x = 0; x < 10; ++x) {
      const std::uint8_t* px = pixel(*image, x, y);
      ASSERT_EQ((std::array<std::uint8_t, 4>{px[0], px[1], px[2], px[3]}),
                (std::array<std::uint8_t, 4>{200, 100, 50, 255}))
          << x << "," << y;
    }
    const std::uint8_t* edge = pixel(*image, 10, y);
    EXPECT_GT(edge[3], 0);
    EXPECT_LT(edge[3], 128);
    EXPECT_NEAR(edge[0], 200, 8);  // straight colour, not darkened by coverage
  }
}

TEST(SvgRender, NeverScalesToFit) {
  // The view box maps 40 user units onto 20 pixels; a square of 20 units covers 10 pixels.
  auto image = render_svg(bytes_of(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="20" viewBox="0 0 40 40">)"
      R"(<rect width="20" height="20" fill="#0000ff"/></svg>)"));
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_EQ(pixel(*image, 9, 9)[3], 255);
  EXPECT_EQ(pixel(*image, 9, 9)[2], 255);
  EXPECT_EQ(pixel(*image, 10, 10)[3], 0);

  // Drawing outside the canvas is cut off, not shrunk into it.
  auto offside =
      render_svg(bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">)"
                          R"(<rect x="20" y="0" width="30" height="30" fill="red"/></svg>)"));
  ASSERT_TRUE(offside.ok());
  EXPECT_TRUE(all_transparent(*offside));
}

TEST(SvgRender, HalfTransparentFillKeepsItsColour) {
  auto image = render_svg(bytes_of(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4">)"
      R"svg(<rect width="4" height="4" fill="rgb(40,120,240)" fill-opacity="0.5"/></svg>)svg"));
  ASSERT_TRUE(image.ok());
  const std::uint8_t* px = pixel(*image, 1, 1);
  EXPECT_NEAR(px[0], 40, 3);
  EXPECT_NEAR(px[1], 120, 3);
  EXPECT_NEAR(px[2], 240, 3);
  EXPECT_NEAR(px[3], 128, 1);
}

TEST(SvgRender, TextDrawsNothing) {
  const std::vector<std::string> documents = {
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><text x="5" y="80" font-size="80" fill="black">Hi</text></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="200" height="100"><text x="5" y="80" font-size="80" style="display:inline"><tspan fill="red">Hi</tspan></text></svg>)",
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="200" height="100"><defs><text id="t" x="5" y="80" font-size="80">Hi</text></defs><use xlink:href="#t"/></svg>)",
  };
  for (const std::string& svg : documents) {
    auto image = render_svg(bytes_of(svg));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_TRUE(all_transparent(*image)) << svg;
  }
}

// A 2x2 opaque red PNG, for references to raster images.
std::vector<std::uint8_t> red_png() {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* v = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, 2, 2, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::array<std::uint8_t, 8> row = {255, 0, 0, 255, 255, 0, 0, 255};
  for (int y = 0; y < 2; ++y) png_write_row(png, row.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

TEST(SvgRender, OtherFilesAreNeverLoaded) {
  test::TempDir dir;
  const std::string red = dir.file("red.png");
  test::write_file(red, red_png());
  for (const std::string& href : {std::string("red.png"), "file://" + red, red}) {
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="8" height="8">)"
        R"(<image width="8" height="8" xlink:href=")" +
        href + R"("/></svg>)";
    auto image = render_svg(bytes_of(svg));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_TRUE(all_transparent(*image)) << href;
  }
}

// An element filling a `side` x `side` canvas through `filter` (the primitives of a <filter>).
std::string filtered_canvas(std::uint32_t side, std::string_view filter) {
  const std::string size = std::to_string(side);
  return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width=")svg" + size + R"svg(" height=")svg" +
         size + R"svg("><filter id="f">)svg" + std::string(filter) +
         R"svg(</filter><rect width="100%" height="100%" fill="#3a6" filter="url(#f)"/></svg>)svg";
}

// The element with id "a" of `drawn`, drawn 10 to the power `levels` times through as many
// levels of <use>.
std::string many_uses(std::uint32_t side, std::string_view drawn, int levels = 4) {
  const std::string size = std::to_string(side);
  std::string svg =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink")svg"
      R"svg( width=")svg" +
      size + R"svg(" height=")svg" + size + R"svg("><defs>)svg" + std::string(drawn);
  char level = 'a';
  for (int i = 0; i < levels; ++i, ++level) {
    svg += R"svg(<g id=")svg" + std::string(1, level + 1) + R"svg(">)svg";
    for (int use = 0; use < 10; ++use) {
      svg += R"svg(<use xlink:href="#)svg" + std::string(1, level) + R"svg("/>)svg";
    }
    svg += "</g>";
  }
  return svg + R"svg(</defs><use xlink:href="#)svg" + std::string(1, level) + R"svg("/></svg>)svg";
}

// A rectangle in `depth` nested groups of their own opacity: each group takes a surface as
// large as the canvas.
std::string opacity_groups(std::uint32_t side, int depth) {
  const std::string size = std::to_string(side);
  std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width=")svg" + size +
                    R"svg(" height=")svg" + size + R"svg(">)svg";
  for (int group = 0; group < depth; ++group) svg += R"svg(<g opacity=".5">)svg";
  svg += R"svg(<rect width="100%" height="100%" fill="red"/>)svg";
  for (int group = 0; group < depth; ++group) svg += "</g>";
  return svg + "</svg>";
}

// A 25 x 25 kernel, which this librsvg cannot build: it panics.
std::string unbuildable_convolution() {
  std::string kernel;
  for (int i = 0; i < 25 * 25; ++i) kernel += "1 ";
  return filtered_canvas(300, R"(<feConvolveMatrix order="25" kernelMatrix=")" + kernel + "\"/>");
}

const std::string kTakesTooLong(msg::kSvgTakesTooLong);
const std::string kNeedsTooMuchMemory(msg::kSvgNeedsTooMuchMemory);

// The largest resident set of this process since the last reset_peak_memory(), in bytes.
std::uint64_t peak_memory() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
  }
  throw std::runtime_error("no VmHWM in /proc/self/status");
}
void reset_peak_memory() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// A renderer this process started and that still runs, or 0.
pid_t running_renderer() {
  for (const test::RendererProcess& renderer : test::renderer_processes()) {
    if (renderer.state != 'Z') return renderer.pid;
  }
  return 0;
}

// Drawing is held to a memory and a processor-time limit whatever the document asks for: the
// filter bombs of a few hundred bytes and their cousins end in the message of the limit they
// ran into after seconds (on the largest canvas, after the time that canvas is given), not
// after minutes and gigabytes.
TEST(SvgRender, WorkBeyondTheRenderersLimitsFailsWithTheLimitsMessage) {
  const std::string turbulence_and_blur =
      R"(<feTurbulence baseFrequency="0.01" numOctaves="10"/><feGaussianBlur stdDeviation="50"/>)";
  std::string kernel;
  for (int i = 0; i < 20 * 20; ++i) kernel += "1 ";
  struct Case {
    std::string name;
    std::string svg;
  };
  const std::vector<Case> cases = {
      {"turbulence of 10 octaves and a blur on 16383 x 16383",
       filtered_canvas(16383, turbulence_and_blur)},
      {"turbulence of 10 octaves and a blur on 8000 x 8000",
       filtered_canvas(8000, turbulence_and_blur)},
      {"turbulence of 100000 octaves on 200 x 200",
       filtered_canvas(200, R"(<feTurbulence baseFrequency="0.01" numOctaves="100000"/>)")},
      {"a morphology radius of 400 on 4000 x 4000",
       filtered_canvas(4000, R"(<feMorphology operator="dilate" radius="400"/>)")},
      {"a 20 x 20 convolution on 4000 x 4000",
       filtered_canvas(4000, R"(<feConvolveMatrix order="20" kernelMatrix=")" + kernel + "\"/>")},
      {"a blurred rectangle used 10,000 times on 1000 x 1000",
       many_uses(1000, R"svg(<filter id="f"><feGaussianBlur stdDeviation="3"/></filter>)svg"
                       R"svg(<rect id="a" width="100%" height="100%" filter="url(#f)"/>)svg")},
      {"groups at half opacity four deep on 16383 x 16383", opacity_groups(16383, 4)},
  };
  for (const Case& c : cases) {
    test::finish_within(std::chrono::minutes(4), c.name, [&] {
      auto image = render_svg(bytes_of(c.svg));
      ASSERT_FALSE(image.ok()) << c.name;
      EXPECT_THAT(image.error(), ::testing::AnyOf(::testing::Eq(kTakesTooLong),
                                                  ::testing::Eq(kNeedsTooMuchMemory)))
          << c.name;
    });
  }
}

// The user reads which limit a document ran into, and a document the renderer crashed on is
// a damaged one; the size message is kept for canvases past the pixel or the surface limit.
TEST(SvgRender, EachWayOfStoppingHasItsMessage) {
  struct Case {
    std::string name;
    std::string svg;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a costly style sheet on 10 x 10", costly_style_sheet(), kTakesTooLong},
      {"groups at half opacity sixteen deep on 8000 x 8000", opacity_groups(8000, 16),
       kNeedsTooMuchMemory},
      {"a rectangle used a million times on 10 x 10, past librsvg's own bound",
       many_uses(10, R"svg(<rect id="a" width="1" height="1"/>)svg", 6), kTakesTooLong},
      {"a convolution the renderer panics on", unbuildable_convolution(), kCorrupt},
  };
  for (const Case& c : cases) {
    test::finish_within(std::chrono::minutes(2), c.name, [&] {
      auto image = render_svg(bytes_of(c.svg));
      ASSERT_FALSE(image.ok()) << c.name;
      EXPECT_EQ(image.error(), c.message) << c.name;
    });
  }
}

// Listing measures an SVG in the renderer, several at once: a document that would parse for a
// minute or take gigabytes is listed with the message of the limit it ran into within seconds,
// this process never holds more than a little of it, and the files beside it are listed as ever.
TEST(SvgMeasure, CostlyDocumentsAreListedWithTheLimitsMessage) {
  test::TempDir dir;
  const std::vector<std::string> either = {kTakesTooLong, kNeedsTooMuchMemory};
  struct Case {
    std::string file;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> messages;  // none: listed with its size
  };
  const std::vector<Case> cases = {
      {"style.svg", bytes_of(costly_style_sheet()), {kTakesTooLong}},
      {"groups.svg", bytes_of(empty_groups()), either},
      {"more groups.svg", bytes_of(empty_groups()), either},
      {"plain.svg",
       bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="30" height="20"/>)"),
       {}},
      {"photo.png", test::make_png(test::test_pattern(30, 20)), {}},
  };
  for (const Case& c : cases) test::write_file(dir.file(c.file), c.bytes);

  reset_peak_memory();
  const std::uint64_t before = peak_memory();
  std::vector<Result<ImageProbe>> probes(cases.size(), fail("not listed"));
  test::finish_within(std::chrono::minutes(2), "listing the costly documents", [&] {
    std::vector<std::thread> listing;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      listing.emplace_back([&, i] { probes[i] = probe_image(dir.file(cases[i].file)); });
    }
    for (std::thread& thread : listing) thread.join();
  });
  // The kernel's resident counts lag by up to 64 pages a thread, so the peak read after the
  // listing threads end can sit a little below the one read before them.
  const std::uint64_t after = peak_memory();
  EXPECT_LT(after > before ? after - before : 0, 200u << 20)
      << "the documents were parsed in this process";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (c.messages.empty()) {
      ASSERT_TRUE(probes[i].ok()) << c.file << ": " << probes[i].error();
      EXPECT_EQ(probes[i]->width, 30u) << c.file;
      EXPECT_EQ(probes[i]->height, 20u) << c.file;
    } else {
      ASSERT_FALSE(probes[i].ok()) << c.file;
      EXPECT_THAT(c.messages, ::testing::Contains(probes[i].error())) << c.file;
    }
  }
}

// A busy machine slows the renderer down but does not refuse a legal picture: the largest
// canvas gets processor time by its size (its 268 million pixels take 8-10 s on a busy
// machine, where a small document's time is long up).
TEST(SvgRender, TheLargestCanvasDraws) {
  auto largest = render_svg(
      bytes_of(R"(<svg xmlns="http://www.w3.org/2000/svg" width="16383" height="16383">)"
               R"(<rect width="100%" height="100%" fill="#00ff00"/>)"
               R"(<rect x="16000" y="16000" width="383" height="383" fill="#0000ff"/></svg>)"));
  ASSERT_TRUE(largest.ok()) << largest.error();
  ASSERT_EQ(largest->width, 16383u);
  ASSERT_EQ(largest->height, 16383u);
  EXPECT_EQ(pixel(*largest, 0, 0)[1], 255);
  EXPECT_EQ(pixel(*largest, 16382, 16382)[2], 255);
}

// Nor is a renderer that waits for the processor stopped for the time it waits: here it is
// stopped as soon as it is seen, for longer than the 20 s a renderer was once given whatever it
// did.
TEST(SvgRender, ARendererKeptFromTheProcessorIsWaitedFor) {
  std::atomic<bool> drawn{false};
  std::atomic<bool> held{false};
  std::thread holder([&] {
    while (!drawn) {
      if (const pid_t renderer = running_renderer(); renderer > 0) {
        ::kill(renderer, SIGSTOP);
        held = true;
        std::this_thread::sleep_for(std::chrono::seconds(22));
        ::kill(renderer, SIGCONT);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  auto image = render_svg(bytes_of(filtered_canvas(1000, R"(<feGaussianBlur stdDeviation="8"/>)")));
  drawn = true;
  holder.join();
  ASSERT_TRUE(held) << "the renderer was never seen";
  ASSERT_TRUE(image.ok()) << image.error();
  EXPECT_GT(pixel(*image, 500, 500)[3], 0);
}

// Ordinary drawings with modest filters, groups and uses draw as before.
TEST(SvgRender, ModestFiltersStillDraw) {
  const std::string drop_shadow =
      R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="800" height="600">)svg"
      R"svg(<filter id="s"><feGaussianBlur in="SourceAlpha" stdDeviation="4"/>)svg"
      R"svg(<feOffset dx="20" dy="20" result="o"/><feMerge><feMergeNode in="o"/>)svg"
      R"svg(<feMergeNode in="SourceGraphic"/></feMerge></filter>)svg"
      R"svg(<rect x="100" y="100" width="300" height="200" fill="#00f" filter="url(#s)"/>)svg"
      R"svg(</svg>)svg";
  auto shadowed = render_svg(bytes_of(drop_shadow));
  ASSERT_TRUE(shadowed.ok()) << shadowed.error();
  EXPECT_EQ(pixel(*shadowed, 200, 200)[2], 255);  // the rectangle
  EXPECT_GT(pixel(*shadowed, 410, 310)[3], 128);  // its shadow, below and to the right
  EXPECT_EQ(pixel(*shadowed, 600, 500)[3], 0);    // nothing

  for (const std::string& svg :
       {filtered_canvas(1000, R"(<feGaussianBlur stdDeviation="8"/>)"),
        filtered_canvas(400, R"(<feTurbulence baseFrequency="0.05" numOctaves="2"/>)"),
        many_uses(300, R"svg(<rect id="a" width="10" height="10" fill="#c30"/>)svg"),
        std::string(
            R"(<svg xmlns="http://www.w3.org/2000/svg" width="2000" height="2000">)"
            R"(<g opacity=".5"><rect width="100%" height="100%" fill="red"/></g></svg>)")}) {
    auto image = render_svg(bytes_of(svg));
    ASSERT_TRUE(image.ok()) << image.error() << ": " << svg.substr(0, 200);
    EXPECT_GT(pixel(*image, 5, 5)[3], 0) << svg.substr(0, 200);
  }
}

// A raised cancel flag stops the renderer within moments, whatever it is drawing.
TEST(SvgRender, CancelStopsTheDrawingPromptly) {
  const auto bomb =
      bytes_of(filtered_canvas(200, R"(<feTurbulence baseFrequency="0.01" numOctaves="100000"/>)"));
  std::atomic<bool> cancel{false};
  std::thread raiser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  const auto start = std::chrono::steady_clock::now();
  auto image = render_svg(bomb, &cancel);
  const auto took = std::chrono::steady_clock::now() - start;
  raiser.join();
  ASSERT_FALSE(image.ok());
  EXPECT_EQ(image.error(), std::string(msg::kFailed));
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST(SvgUnpremultiply, StraightensEachPixel) {
  struct Case {
    std::array<std::uint8_t, 4> premultiplied;
    std::array<std::uint8_t, 4> straight;
  };
  const std::vector<Case> cases = {
      {{100, 50, 0, 200}, {127, 63, 0, 200}},   {{10, 0, 0, 0}, {0, 0, 0, 0}},
      {{255, 10, 20, 128}, {255, 19, 39, 128}},  // the first channel is capped at 255
      {{10, 20, 30, 255}, {10, 20, 30, 255}},   {{1, 1, 1, 1}, {255, 255, 255, 1}},
  };
  for (const Case& c : cases) {
    std::array<std::uint8_t, 4> px = c.premultiplied;
    unpremultiply_rgba(px);
    EXPECT_EQ(px, c.straight);
  }
}

TEST(SvgFile, ReadFailuresAreWordedForTheUser) {
  test::TempDir dir;
  auto unmeasured = measure_svg_file(dir.file("nothing.svg"));
  ASSERT_FALSE(unmeasured.ok());
  EXPECT_EQ(unmeasured.error(), std::string(msg::kNotFound));
  auto undrawn = render_svg_file(dir.file("nothing.svg"));
  ASSERT_FALSE(undrawn.ok());
  EXPECT_EQ(undrawn.error(), std::string(msg::kNotFound));
}

}  // namespace
}  // namespace kel
