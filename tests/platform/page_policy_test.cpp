/*
 * Table-checks is_app_page_uri: only an app-scheme URI on host localhost with no port or user part
 * passes, whatever its path, query, fragment or scheme case; other schemes, hosts, empty or
 * unparsable text are refused.
 */
#include "platform/page_policy.hpp"

#include <gtest/gtest.h>

namespace kel {
namespace {

TEST(PagePolicy, OnlyTheProgramsOwnPagesMayBeNavigatedTo) {
  const std::pair<const char*, bool> cases[] = {
      {"app://localhost/index.html", true},
      {"app://localhost/", true},
      {"app://localhost/index.html?x=1#y", true},
      {"APP://localhost/index.html", true},
      {"app://localhost:8080/index.html", false},
      {"app://user@localhost/index.html", false},
      {"app://evil/index.html", false},
      {"app:///index.html", false},
      {"file:///etc/passwd", false},
      {"file:///home/u/a.png", false},
      {"http://localhost/index.html", false},
      {"https://app.marlowtek.cn/sponsor/", false},
      {"about:blank", false},
      {"javascript:alert(1)", false},
      {"data:text/html,<p>x</p>", false},
      {"", false},
      {"not a uri", false},
  };
  // Each uri is streamed with a failure so the message names the failing case.
  for (const auto& [uri, allowed] : cases) EXPECT_EQ(is_app_page_uri(uri), allowed) << uri;
}

}  // namespace
}  // namespace kel
