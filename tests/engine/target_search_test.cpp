#include "engine/target_search.hpp"

#include <map>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

// An encoder whose output size is a function of quality; records the qualities tried.
struct FakeEncoder {
  explicit FakeEncoder(std::function<std::size_t(int)> f) : size_of(std::move(f)) {}
  std::function<std::size_t(int)> size_of;
  std::vector<int> tried;

  QualityEncoder fn() {
    return [this](std::uint8_t q) -> Result<std::vector<std::uint8_t>> {
      tried.push_back(q);
      return std::vector<std::uint8_t>(size_of(q), static_cast<std::uint8_t>(q));
    };
  }
};

TEST(TargetSearch, EverythingFitsEndsAtNinetyFive) {
  FakeEncoder enc{[](int q) { return static_cast<std::size_t>(q * 10); }};
  auto out = search_quality(100000, enc.fn());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(enc.tried, (std::vector<int>{50, 73, 85, 91, 94, 95}));
  EXPECT_EQ(out->quality, 95);
  EXPECT_TRUE(out->reached);
}

TEST(TargetSearch, NothingFitsGivesSmallest) {
  FakeEncoder enc{[](int q) { return static_cast<std::size_t>(1000 + q); }};
  auto out = search_quality(10, enc.fn());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(enc.tried, (std::vector<int>{50, 27, 16, 10, 7, 6, 5}));
  EXPECT_EQ(out->quality, 5);
  EXPECT_FALSE(out->reached);
  EXPECT_EQ(out->bytes.size(), 1005u);
}

TEST(TargetSearch, BoundaryAtSixty) {
  // Exactly the qualities up to 60 fit; a size equal to the target counts as met.
  FakeEncoder enc{[](int q) { return static_cast<std::size_t>(q <= 60 ? 600 + q : 10000); }};
  auto out = search_quality(660, enc.fn());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(enc.tried, (std::vector<int>{50, 73, 62, 56, 59, 61, 60}));
  EXPECT_EQ(out->quality, 60);
  EXPECT_TRUE(out->reached);
}

TEST(TargetSearch, EqualSizesKeepTheEarlierAndSizeBeatsQuality) {
  // Sizes do not grow with quality: 50 -> 500, 73 -> 500 (equal, earlier stays), then larger
  // misses.
  FakeEncoder enc{[](int q) { return static_cast<std::size_t>(q <= 73 ? 500 : 900); }};
  auto out = search_quality(600, enc.fn());
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out->quality, 50);
  EXPECT_EQ(out->bytes.front(), 50);
}

TEST(TargetSearch, EncoderFailureEndsAtOnce) {
  int calls = 0;
  auto out = search_quality(1000, [&](std::uint8_t) -> Result<std::vector<std::uint8_t>> {
    ++calls;
    return fail("无法识别图片格式");
  });
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error(), "无法识别图片格式");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace kel
