/*
 * Checks the resize arithmetic in two steps. compute_resize turns a source size and ResizeOptions
 * into a ResizeOutcome (kind plus target width and height), and resized_pixel_size turns that
 * outcome into the final pixel size or a size error. Each request is written as a compact Ask and
 * expanded by options_for. The tests cover each mode, the aspect lock, the no-upscale rule,
 * disabled and empty input, the pixel limit and 32-bit overflow.
 */
#include "engine/resize.hpp"

#include <gtest/gtest.h>

#include <string>

#include "codec/image.hpp"
#include "codec/messages.hpp"

namespace kel {
namespace {

// Positional aggregate, so a case reads {mode, value, second, percent, lockAspect, noUpscale}. A
// case that names only the mode and value gets a locked aspect and no upscaling.
struct Ask {
  std::string mode;
  std::uint32_t value = 0;   // longest, width or height as the mode reads it
  std::uint32_t second = 0;  // height for "exact"
  double percent = 100.0;
  bool lockAspect = true;
  bool noUpscale = true;
};

// Always enables resizing and puts value into the field the mode names. "exact" takes width from
// value and height from second. An unknown mode such as "fit" sets no dimension at all.
ResizeOptions options_for(const Ask& s) {
  ResizeOptions o;
  o.enabled = true;
  o.mode = s.mode;
  o.percent = s.percent;
  o.lockAspect = s.lockAspect;
  o.noUpscale = s.noUpscale;
  if (s.mode == "longest") o.longest = s.value;
  if (s.mode == "width" || s.mode == "exact") o.width = s.value;
  if (s.mode == "height") o.height = s.value;
  if (s.mode == "exact") o.height = s.second;
  return o;
}

// Short aliases keep each row of the case table readable.
constexpr ResizeKind kNone = ResizeKind::None;
constexpr ResizeKind kExact = ResizeKind::Exact;
constexpr ResizeKind kFit = ResizeKind::Fit;

// outcome and final_size differ only for Fit, where the outcome holds the box. For example,
// 4000x3000 in a 1920x1080 box gives final 1440x1080, which keeps 4:3. Rows with {} expect a
// default-built outcome and a final size equal to the source.
struct Case {
  const char* label;
  std::uint32_t w, h;
  Ask setup;
  ResizeOutcome outcome;
  PixelSize final_size;
};

TEST(Resize, OutcomeAndFinalSizeByModeAndSize) {
  // Rounding examples from the rows: 333 at 50% is 166.5 and becomes 167. 4000x3001 to longest
  // 1920 gives 3001*0.48 = 1440.48, which becomes 1440. 1000x1 fit into 16x16 gives a height of
  // 0.016, which is raised to 1.
  const Case cases[] = {
      {"longest on landscape", 4000, 3000, {"longest", 1920}, {kExact, 1920, 1440}, {1920, 1440}},
      {"longest keeps the asked side",
       4000,
       3001,
       {"longest", 1920},
       {kExact, 1920, 1440},
       {1920, 1440}},
      {"longest on portrait", 3000, 4000, {"longest", 1000}, {kExact, 750, 1000}, {750, 1000}},
      {"longest smaller image, noUpscale", 1000, 800, {"longest", 1920}, {}, {1000, 800}},
      {"longest smaller image, upscale",
       1000,
       800,
       {"longest", 1920, 0, 100, true, false},
       {kExact, 1920, 1536},
       {1920, 1536}},
      {"longest same size, upscale allowed",
       1920,
       1080,
       {"longest", 1920, 0, 100, true, false},
       {kExact, 1920, 1080},
       {1920, 1080}},
      {"longest same size, noUpscale", 1920, 1080, {"longest", 1920}, {}, {1920, 1080}},
      {"longest thin strip", 10000, 10, {"longest", 16}, {kExact, 16, 1}, {16, 1}},
      {"width locked", 4000, 3000, {"width", 1920}, {kExact, 1920, 1440}, {1920, 1440}},
      {"width locked keeps the asked width",
       3000,
       1000,
       {"width", 1600},
       {kExact, 1600, 533},
       {1600, 533}},
      {"width unlocked",
       4000,
       3000,
       {"width", 1920, 0, 100, false},
       {kExact, 1920, 3000},
       {1920, 3000}},
      {"height locked", 3000, 4000, {"height", 1000}, {kExact, 750, 1000}, {750, 1000}},
      {"height unlocked",
       4000,
       3000,
       {"height", 1000, 0, 100, false},
       {kExact, 4000, 1000},
       {4000, 1000}},
      {"exact locked fits inside",
       4000,
       3000,
       {"exact", 1920, 1080},
       {kFit, 1920, 1080},
       {1440, 1080}},
      {"exact unlocked stretches",
       4000,
       3000,
       {"exact", 1920, 1080, 100, false},
       {kExact, 1920, 1080},
       {1920, 1080}},
      {"exact unlocked, one side grows",
       1000,
       500,
       {"exact", 800, 800, 100, false},
       {kExact, 800, 800},
       {800, 800}},
      {"exact locked larger box, noUpscale", 1000, 800, {"exact", 1920, 1080}, {}, {1000, 800}},
      {"exact locked, tiny side raised to 1", 1000, 1, {"exact", 16, 16}, {kFit, 16, 16}, {16, 1}},
      {"percent half rounds up", 333, 333, {"percent", 0, 0, 50}, {kExact, 167, 167}, {167, 167}},
      {"percent 1 of 50", 50, 50, {"percent", 0, 0, 1}, {kExact, 1, 1}, {1, 1}},
      {"percent fraction", 1000, 600, {"percent", 0, 0, 33.3}, {kExact, 333, 200}, {333, 200}},
      {"percent up, noUpscale", 100, 100, {"percent", 0, 0, 200}, {}, {100, 100}},
      {"percent up", 100, 100, {"percent", 0, 0, 200, true, false}, {kExact, 200, 200}, {200, 200}},
      {"unknown mode", 4000, 3000, {"fit", 1920}, {}, {4000, 3000}},
  };
  // The outcome fields are checked before the final size. The ASSERT on size.ok() ends the test at
  // the first case whose size step fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const ResizeOutcome outcome = compute_resize(c.w, c.h, options_for(c.setup));
    EXPECT_EQ(outcome.kind, c.outcome.kind);
    EXPECT_EQ(outcome.width, c.outcome.width);
    EXPECT_EQ(outcome.height, c.outcome.height);
    const Result<PixelSize> size = resized_pixel_size(outcome, c.w, c.h);
    ASSERT_TRUE(size.ok()) << size.error();
    EXPECT_EQ(size->width, c.final_size.width);
    EXPECT_EQ(size->height, c.final_size.height);
  }
}

// Even a stretch with upscaling allowed does nothing when either source side is 0 or when enabled
// is false.
TEST(Resize, DisabledOrEmptyImageIsNeverResized) {
  ResizeOptions o = options_for({"exact", 100, 100, 100, false, false});
  EXPECT_TRUE(compute_resize(4000, 3000, o).resizes());
  EXPECT_FALSE(compute_resize(0, 3000, o).resizes());
  EXPECT_FALSE(compute_resize(4000, 0, o).resizes());
  o.enabled = false;
  EXPECT_FALSE(compute_resize(4000, 3000, o).resizes());
}

// With upscaling allowed, an unchanged size still counts as a resize. The same request under
// noUpscale gives no outcome in the table above.
TEST(Resize, SameSizeOutcomeStillCountsAsAResize) {
  const ResizeOutcome outcome =
      compute_resize(1920, 1080, options_for({"longest", 1920, 0, 100, true, false}));
  EXPECT_TRUE(outcome.resizes());
  EXPECT_EQ(resized_pixel_size(outcome, 1920, 1080)->width, 1920u);
}

// The ASSERT on resizes() makes sure any failure comes from resized_pixel_size, not from
// compute_resize. For example, a 200x100 image fit into a 20000 box gives 20000x10000 and is
// within the limit, while a 100x100 image gives 20000x20000 and is not.
TEST(Resize, ResultPastThePixelLimitFailsWithTheSizeMessage) {
  struct LimitCase {
    const char* label;
    std::uint32_t w, h;
    Ask setup;
    bool fits;
  };
  const LimitCase cases[] = {
      {"percent 400 of the largest image",
       16383,
       16383,
       {"percent", 0, 0, 400, true, false},
       false},
      {"stretch to 20000 square", 100, 100, {"exact", 20000, 20000, 100, false, false}, false},
      {"fit into 20000 square", 100, 100, {"exact", 20000, 20000, 100, true, false}, false},
      {"fit into 20000 square, wide image",
       200,
       100,
       {"exact", 20000, 20000, 100, true, false},
       true},
      {"exactly the limit", 16383, 1, {"exact", 16383, 16383, 100, false, false}, true},
      {"one row past the limit", 16383, 1, {"exact", 16383, 16384, 100, false, false}, false},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ResizeOutcome outcome = compute_resize(c.w, c.h, options_for(c.setup));
    ASSERT_TRUE(outcome.resizes());
    const Result<PixelSize> size = resized_pixel_size(outcome, c.w, c.h);
    ASSERT_EQ(size.ok(), c.fits);
    if (size.ok()) {
      EXPECT_LE(std::uint64_t{size->width} * size->height, MAX_IMAGE_PIXELS);
    } else {
      EXPECT_EQ(size.error(), msg::kTooLarge);
    }
  }
}

// 4e9 at 400% is past the 32-bit range, so the width is held at 4294967295 while the height
// becomes 1*4 = 4. The size step still rejects the result.
TEST(Resize, HugeBoxStaysWithinTheIntegerRange) {
  const ResizeOutcome outcome =
      compute_resize(4'000'000'000u, 1, options_for({"percent", 0, 0, 400, true, false}));
  EXPECT_EQ(outcome.width, 4'294'967'295u);
  EXPECT_EQ(outcome.height, 4u);
  EXPECT_FALSE(resized_pixel_size(outcome, 4'000'000'000u, 1).ok());
}

}  // namespace
}  // namespace kel
