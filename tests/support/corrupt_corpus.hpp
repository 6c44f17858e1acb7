#pragma once
// Damaged, cut-short, lying and empty image files, each with the message that decoding (and so
// a job) gives for it and the message of the header probe. Shared by the codec tests (decoding,
// probing) and the engine tests (whole jobs over a folder of them).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

struct CorruptFile {
  std::string name;  // file name; its extension matters where the content names no format
  std::vector<std::uint8_t> bytes;
  std::string message;                       // decode_image's failure
  std::optional<std::string> probe_message;  // probe_image's failure; none when the header reads
};

// Built once; HEIF cases are left out when libheif has no HEVC encoder to make them.
const std::vector<CorruptFile>& corrupt_corpus();

// Inputs that are no regular files: opening a named pipe for reading waits for a writer, and a
// device reads whatever its driver gives (this one has /dev/null's numbers, so a fault stays
// cheap).
enum class SpecialFile { Pipe, Device };

// Makes one at `path`; the OS error text when the system refuses (mknod needs privilege).
std::optional<std::string> make_special_file(SpecialFile kind, const std::string& path);

}  // namespace kel::test
