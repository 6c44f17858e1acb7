/*
 * Checks uri_list_to_paths against drop data in text/uri-list form. Lines may end in CRLF or LF,
 * and comments, blank lines and surrounding spaces are ignored. Only file URIs with an empty host,
 * localhost or this machine's name become percent-decoded local paths. Other hosts, other schemes,
 * bare paths, relative file URIs and bad or NUL escapes give nothing, and decoded bytes are kept
 * even when they are not UTF-8.
 */
#include "platform/file_drop.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kel {
namespace {

using Paths = std::vector<std::string>;

TEST(UriListToPaths, KeepsLocalFilesDecoded) {
  // The machine's own host name must count as local, just like an empty host or localhost.
  const std::string host = g_get_host_name();
  const std::pair<std::string, Paths> cases[] = {
      {"file:///home/u/a.png\r\nfile:///home/u/b.jpg\r\n", {"/home/u/a.png", "/home/u/b.jpg"}},
      {"file:///home/u/a.png", {"/home/u/a.png"}},
      {"file:///tmp/%E5%9B%BE%E7%89%87/a%20b.png\n", {"/tmp/图片/a b.png"}},
      {"file:///tmp/100%25.png\n", {"/tmp/100%.png"}},
      {"# a comment\r\n\r\nfile:///x.png\r\n", {"/x.png"}},
      {"  file:///x.png  \r\n", {"/x.png"}},
      {"file://localhost/x.png\r\n", {"/x.png"}},
      {"FILE:///x/%E5%9B%BE.jpg\r\n", {"/x/图.jpg"}},
      {"file:/x/y.jpg\r\n", {"/x/y.jpg"}},
      {"file://" + host + "/x.png\r\n", {"/x.png"}},
      {"file://elsewhere.example/x.png\r\n", {}},
      {"file://server/share/y.jpg\r\n", {}},
      {"sftp://host/x.jpg\r\nsmb://host/x.jpg\r\n", {}},
      {"file:///x/%2\r\nfile:///x/%zz\r\nfile:///x/%00y\r\n", {}},
      {"https://example.com/a.png\r\nfile:///b.png\r\n", {"/b.png"}},
      {"/plain/path.png\r\n", {}},
      {"file:relative.png\r\n", {}},
      {"", {}},
      {"\r\n\r\n", {}},
  };
  for (const auto& [list, paths] : cases) EXPECT_EQ(uri_list_to_paths(list), paths) << list;
}

TEST(UriListToPaths, KeepsBytesThatAreNoUtf8) {
  EXPECT_EQ(uri_list_to_paths("file:///tmp/%FF.png\r\n"), Paths{"/tmp/\xFF.png"});
}

}  // namespace
}  // namespace kel
