/*
 * Checks which name localized_product_name gives for each language tag: 墨簡 for traditional Chinese
 * tags and Hong Kong or Macau regions, 墨简 for other Chinese tags, and Kelvanto for the rest.
 */
#include "app/product_name.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(LocalizedProductName, FollowsTheLanguageTag) {
  // zh-Hans-HK shows that the region outranks the script, and zh-han that only a whole Hant subtag
  // counts.
  const std::pair<const char*, const char*> cases[] = {
      {"zh-Hant-TW", "墨簡"}, {"zh-HK", "墨簡"},   {"zh-Hans-HK", "墨簡"}, {"zh-SG", "墨简"},
      {"zh", "墨简"},         {"zh-CN", "墨简"},   {"en-HK", "墨簡"},      {"en-US", "Kelvanto"},
      {"", "Kelvanto"},       {"ZH-HANT", "墨簡"}, {"zh-hant", "墨簡"},    {"zh-han", "墨简"},
      {"pt-MO", "墨簡"},      {"fr", "Kelvanto"},
  };
  for (const auto& [tag, name] : cases) EXPECT_EQ(localized_product_name(tag), name) << tag;
}

}  // namespace
}  // namespace kel
