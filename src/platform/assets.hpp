#pragma once
// The front end's files as the program stores them: brotli streams, decompressed on request.
#include <string>

#include "app/app_context.hpp"
#include "base/result.hpp"

namespace kel {

// The content; fails for a damaged stream or one whose length differs from the recorded size.
Result<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace kel
