#include "engine/name_order.hpp"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(NaturalNameOrder, SortsAsAFileManagerShows) {
  const std::vector<std::string> ordered = {
      "A.png",
      "a.png",  // equal but for case: byte order
      "b.png",
      "photo.png",  // "." comes before the digits and "_"
      "photo1.png",
      "photo_0002.png",  // equal values: byte order, so more leading zeros first
      "photo_2.png",
      "Photo_3.png",
      "photo_10.png",
      "photo_10a.png",
      "photo_10b2.png",
      "photo_10b10.png",
      "photo_0046.png",
      "photo_99999999999999999999.png",  // past 64 bits
      "photo_100000000000000000000.png",
      "sub",
      "zz.png",
      "é.png",
      "图 2.png",
      "图 10.png",
  };
  std::vector<std::string> names = ordered;
  std::mt19937 rng(22);
  for (int round = 0; round < 5; ++round) {
    std::shuffle(names.begin(), names.end(), rng);
    std::sort(names.begin(), names.end(), natural_name_less);
    EXPECT_EQ(names, ordered);
  }
  for (const std::string& name : ordered) EXPECT_FALSE(natural_name_less(name, name)) << name;
}

}  // namespace
}  // namespace kel
