#pragma once
// Writing a file so that readers see either the old contents or the whole new ones: the bytes go
// to a temporary file in the target folder, which then takes the final name.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"

namespace kel {

enum class Durability { Normal, Synced };

// Unnamed: an unnamed file (O_TMPFILE) linked into place once complete, so a process killed
// mid-write leaves nothing behind; a hidden named one where the file system has no unnamed files.
// Named: always the hidden named file.
enum class Staging { Unnamed, Named };

// Failure texts are the OS error texts ("{strerror} (os error {code})"), not yet worded. A file
// that is replaced keeps its permission bits. Synced flushes the data to disk before the file
// takes its name, for files whose loss would cost the user more than a re-run.
Status write_file_atomically(const std::string& path, std::span<const std::uint8_t> bytes,
                             Durability durability = Durability::Normal,
                             Staging staging = Staging::Unnamed);
// Copies what `source` holds from its current offset; the caller opens it (open_input) and words
// a refusal of it.
Status copy_file_atomically(const UniqueFd& source, const std::string& to,
                            Staging staging = Staging::Unnamed);

// Whether `file_name` is the name of a hidden staging file (".kelvanto-", 16 lower-case hex digits,
// ".tmp"): one a killed writer may have left in the target's folder.
bool is_staging_file_name(std::string_view file_name);

}  // namespace kel
