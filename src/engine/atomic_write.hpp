#pragma once
// Writing a file so that readers see either the old contents or the whole new ones:
// the bytes go to a temporary file in the target folder, which is then renamed into place.
#include <cstdint>
#include <span>
#include <string>

#include "codec/messages.hpp"
#include "codec/result.hpp"

namespace kel {

enum class Durability { Normal, Synced };

// Failure texts are the OS error texts ("{strerror} (os error {code})"), not yet worded; a copy
// whose source is no regular file fails with its worded message.
// A file that is replaced keeps its permission bits. Synced flushes the data to disk before
// the rename, for files whose loss would cost the user more than a re-run.
Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                             Durability durability = Durability::Normal);
Status copy_file_atomically(const std::string& from, const std::string& to);

}  // namespace kel
