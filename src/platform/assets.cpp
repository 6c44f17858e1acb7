/*
 * Decodes one embedded brotli asset into a buffer sized to its recorded original size.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace kel {

Result<std::string> decompress_asset(const EmbeddedAsset& asset) {
  std::string content(asset.original_size, '\0');
  std::size_t decoded_size = content.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.size, asset.data, &decoded_size, reinterpret_cast<std::uint8_t*>(content.data()));
  // decoded_size goes in as the buffer size and comes out as the bytes written. A longer stream
  // fails, and a shorter one is caught by the size check.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != asset.original_size) {
    return fail(std::string("damaged front-end file ").append(asset.path));
  }
  return content;
}

}  // namespace kel
