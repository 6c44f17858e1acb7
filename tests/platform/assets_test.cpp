/*
 * Compresses content with Brotli, wraps the result in an EmbeddedAsset with the content's length
 * as its recorded size, and checks that decompress_asset returns the content unchanged. It also
 * checks that a recorded size off by one, a truncated stream or plain text is refused. A stream
 * with one altered byte either fails or decodes to something else.
 */
#include "platform/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>

namespace kel {
namespace {

std::string compress(const std::string& content) {
  // size starts as the capacity: the library's worst-case bound plus 16 spare bytes. The encoder
  // then overwrites it with the count it wrote.
  std::size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                    content.size(),
                                    reinterpret_cast<const std::uint8_t*>(content.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The asset points into stored's buffer without a copy, so stored must outlive the asset.
EmbeddedAsset asset_of(const std::string& stored, std::size_t original_size) {
  return {"/index.html", "text/html", reinterpret_cast<const unsigned char*>(stored.data()),
          stored.size(), original_size};
}

TEST(DecompressAsset, GivesTheContentBack) {
  std::string page = "<!doctype html><title>Kelvanto 墨简</title>";
  for (int i = 0; i < 200; ++i) page += "<div id=\"root\"></div>\n";
  // The explicit length of 16 keeps the embedded NUL bytes; the empty string is the third case.
  const std::string binary("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  for (const std::string& content : {page, binary, std::string()}) {
    const std::string stored = compress(content);
    const Result<std::string> back = decompress_asset(asset_of(stored, content.size()));
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(back.value(), content);
  }
}

TEST(DecompressAsset, RefusesDamagedStreamsAndWrongSizes) {
  const std::string content(5000, 'k');
  const std::string stored = compress(content);
  // A recorded size one byte short or one byte over is refused.
  EXPECT_FALSE(decompress_asset(asset_of(stored, content.size() - 1)).ok());
  EXPECT_FALSE(decompress_asset(asset_of(stored, content.size() + 1)).ok());
  EXPECT_FALSE(
      decompress_asset(asset_of(stored.substr(0, stored.size() / 2), content.size())).ok());
  std::string flipped = stored;
  // A changed byte may still decode, so the only requirement is that the result is not the
  // original content.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  const Result<std::string> damaged = decompress_asset(asset_of(flipped, content.size()));
  if (damaged.ok()) {
    EXPECT_NE(damaged.value(), content);
  }
  EXPECT_FALSE(decompress_asset(asset_of("not brotli at all", 100)).ok());
}

}  // namespace
}  // namespace kel
