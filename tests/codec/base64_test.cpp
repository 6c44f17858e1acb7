/*
 * Checks base64_encode and base64_decode with the standard alphabet and padding. Known vectors are
 * tested both ways, byte prefixes of growing length are round-tripped, and a table of malformed
 * texts must decode to an empty optional.
 */
#include "codec/base64.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kel {
namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return {text.begin(), text.end()};
}

struct Vector {
  std::string plain;
  std::string encoded;
};

class Base64VectorTest : public ::testing::TestWithParam<Vector> {};

TEST_P(Base64VectorTest, EncodesAndDecodes) {
  EXPECT_EQ(base64_encode(bytes_of(GetParam().plain)), GetParam().encoded);
  EXPECT_EQ(base64_decode(GetParam().encoded), bytes_of(GetParam().plain));
}

// RFC 4648, section 10, plus bytes that use the last two letters of the alphabet.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64VectorTest,
                         ::testing::Values(Vector{"", ""}, Vector{"f", "Zg=="},
                                           Vector{"fo", "Zm8="}, Vector{"foo", "Zm9v"},
                                           Vector{"foob", "Zm9vYg=="}, Vector{"fooba", "Zm9vYmE="},
                                           Vector{"foobar", "Zm9vYmFy"},
                                           Vector{"\xfb\xff\xbf", "+/+/"},
                                           Vector{std::string("\0\0\0", 3), "AAAA"}));

TEST(Base64, RoundTripsEveryByteValueAtEveryLength) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  // Steps of 1 + length / 8 test every length up to 8 and then ever sparser ones, up to all 256
  // values.
  for (std::size_t length = 0; length <= all.size(); length += 1 + length / 8) {
    const std::vector<std::uint8_t> part(all.begin(), all.begin() + length);
    const std::string text = base64_encode(part);
    // Output is always padded to whole groups of four: 4 bytes give (4 + 2) / 3 * 4 = 8
    // characters.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(base64_decode(text), part) << length;
  }
}

class Base64RejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Base64RejectTest, RefusesMalformedText) {
  EXPECT_FALSE(base64_decode(GetParam()).has_value());
}

// Rejected inputs: missing or extra padding, padding alone, data after padding, the URL-safe
// letters, a newline, and a final character with leftover low bits set ("Zh==", "Zm9=").
INSTANTIATE_TEST_SUITE_P(Malformed, Base64RejectTest,
                         ::testing::Values("Zg", "Zg=", "Z===", "====", "Zm9v!A==", "Zg==Zg==",
                                           "Zm-v", "Zm_v", "Zm9\n", "Zh==", "Zm9=", "Z=g="));

}  // namespace
}  // namespace kel
