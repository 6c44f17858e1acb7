/*
 * Tests parse_url, which normalises the URLs it accepts and refuses anything unusual rather than
 * repairing it, and form_urlencode. href() gives the normalised text; scheme and host are checked
 * as separate fields, and host is nullopt for schemes without an authority.
 */
#include "app/strict_url.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(StrictUrl, ParsesAndNormalises) {
  struct Case {
    std::string text;
    std::string href;
    std::string scheme;
    std::optional<std::string> host;
  };
  // A port is dropped only when it is the default for that scheme, so 443 stays on http, and an
  // empty port disappears. Dot segments are resolved and cannot climb above the root. An empty
  // path becomes "/". Quotes and angle brackets in the path are percent-encoded, and empty user
  // and password are dropped entirely.
  const std::vector<Case> cases = {
      {"https://example.com", "https://example.com/", "https", "example.com"},
      {"HTTPS://Example.COM/Path?Q=1#F", "https://example.com/Path?Q=1#F", "https", "example.com"},
      {"https://example.com:443/a", "https://example.com/a", "https", "example.com"},
      {"http://example.com:80/", "http://example.com/", "http", "example.com"},
      {"https://example.com:8443/a", "https://example.com:8443/a", "https", "example.com"},
      {"https://example.com:/a", "https://example.com/a", "https", "example.com"},
      {"http://example.com:443/", "http://example.com:443/", "http", "example.com"},
      {"https://example.com/a/./b/../c", "https://example.com/a/c", "https", "example.com"},
      {"https://example.com/../../x", "https://example.com/x", "https", "example.com"},
      {"https://example.com/a/..", "https://example.com/", "https", "example.com"},
      {"https://example.com?q", "https://example.com/?q", "https", "example.com"},
      {"https://example.com/中文?q=值#片",
       "https://example.com/%E4%B8%AD%E6%96%87?q=%E5%80%BC#%E7%89%87", "https", "example.com"},
      {"https://example.com/a\"b<c>", "https://example.com/a%22b%3Cc%3E", "https", "example.com"},
      {"https://127.0.0.1:8080/", "https://127.0.0.1:8080/", "https", "127.0.0.1"},
      {"http://[::1]:8080/x", "http://[::1]:8080/x", "http", "[::1]"},
      {"https://user:pw@example.com/", "https://user:pw@example.com/", "https", "example.com"},
      {"https://:@example.com/", "https://example.com/", "https", "example.com"},
      {"mailto:someone@example.com", "mailto:someone@example.com", "mailto", std::nullopt},
      {"file:///tmp/x", "file:///tmp/x", "file", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Url> url = parse_url(c.text);
    ASSERT_TRUE(url.has_value()) << c.text;
    EXPECT_EQ(url->href(), c.href) << c.text;
    EXPECT_EQ(url->scheme, c.scheme) << c.text;
    EXPECT_EQ(url->host, c.host) << c.text;
  }
}

TEST(StrictUrl, UserNameAndPassword) {
  const auto both = parse_url("https://user:pw@example.com/");
  ASSERT_TRUE(both);
  EXPECT_EQ(both->username, "user");
  EXPECT_EQ(both->password, "pw");
  const auto user = parse_url("https://user@example.com/");
  ASSERT_TRUE(user);
  EXPECT_EQ(user->username, "user");
  EXPECT_FALSE(user->password);
  // The last "@" ends the user information.
  const auto at = parse_url("https://a@b@example.com/");
  ASSERT_TRUE(at);
  EXPECT_EQ(at->host, "example.com");
  EXPECT_EQ(at->username, "a%40b");
}

TEST(StrictUrl, Refuses) {
  // Refused are blanks anywhere, a backslash, control characters, a raw 0xFF byte, percent escapes
  // or non-ASCII in the host, and a port that overflows or holds a letter. Host numbers in hex or
  // as one integer are refused, as are an octet above 255, a leading zero, an unclosed bracket,
  // and a bracket holding a name.
  const std::vector<std::string> texts = {
      "",
      "example.com",
      "/relative/path",
      "1http://example.com",
      "ht tp://example.com",
      "https:example.com",
      "https:/example.com",
      "https://",
      "https:///path",
      "https://:80/",
      " https://example.com",
      "https://example.com ",
      "https://exa mple.com",
      "https://example.com/a b",
      "https://example.com\\evil.example",
      "https://example.com/\t",
      "https://example.com/\n",
      "https://example.com/\x7f",
      "https://example.com/\xff",
      "https://exa%6dple.com",
      "https://ex<ample.com",
      "https://中文.example",
      "https://example.com:99999",
      "https://example.com:8o",
      "https://0x7f.1/",
      "https://2130706433/",
      "https://1.2.3.256/",
      "https://01.2.3.4/",
      "https://[::1/",
      "https://[example]/",
  };
  for (const std::string& text : texts) EXPECT_FALSE(parse_url(text).has_value()) << text;
}

TEST(StrictUrl, FormEncoding) {
  // Space becomes "+", while "&", "=" and non-ASCII are percent-encoded, the last as UTF-8 bytes.
  // "*", "-", "." and "_" are kept but "~" becomes %7E, and pairs are joined by "&".
  EXPECT_EQ(form_urlencode({{"a b", "c&d=é"}, {"k", "*-._~"}}), "a+b=c%26d%3D%C3%A9&k=*-._%7E");
  EXPECT_EQ(form_urlencode({}), "");
}

}  // namespace
}  // namespace kel
