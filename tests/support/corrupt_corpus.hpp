#pragma once
// Damaged, cut-short, lying and empty image files, and files that demand far more work than
// their size suggests, each with the message that decoding (and so a job) gives for it and the
// message of the header probe. Shared by the codec tests (decoding,
// probing) and the engine tests (whole jobs over a folder of them).
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kel::test {

// Decoding or probing any file of the corpus takes no longer than this, unless it says so.
inline constexpr std::chrono::seconds kQuickFile{5};
// An SVG document that keeps the renderer busy until its limits stop it: on the largest canvas,
// after some 40 s of processor time.
inline constexpr std::chrono::seconds kSvgRendererTime{240};
// A JPEG whose scans ask for far more work than its size suggests, refused part of the way in.
inline constexpr std::chrono::seconds kScanBombTime{15};

struct CorruptFile {
  std::string name;  // file name; its extension matters where the content names no format
  std::vector<std::uint8_t> bytes;
  std::optional<std::string> message;        // decode_image's failure; none when it decodes
  std::optional<std::string> probe_message;  // probe_image's failure; none when the header reads
  std::chrono::seconds time_limit = kQuickFile;  // for one decode or probe
};

// Built once (HEIF cases with libheif's HEVC encoder).
const std::vector<CorruptFile>& corrupt_corpus();

// A progressive grey JPEG of side x side mid-grey pixels: one DC scan, then `ac_scans` scans each
// over every block in end-of-band runs, a hundred bytes a scan however large the picture.
std::vector<std::uint8_t> jpeg_scan_bomb(std::uint32_t side, int ac_scans);

// A 64 x 64 PNG with the EXIF block `exif` whose iCCP chunk, tens of kilobytes, inflates to an
// RGB profile of `size` bytes, its header telling that size.
std::vector<std::uint8_t> png_with_inflating_profile(std::uint32_t size,
                                                     const std::vector<std::uint8_t>& exif);

// Inputs that are no regular files: opening a named pipe for reading waits for a writer, and a
// device reads whatever its driver gives (this one has /dev/null's numbers, so a fault stays
// cheap).
enum class SpecialFile { Pipe, Device };

// Makes one at `path`; the OS error text when the system refuses (mknod needs privilege).
std::optional<std::string> make_special_file(SpecialFile kind, const std::string& path);

}  // namespace kel::test
