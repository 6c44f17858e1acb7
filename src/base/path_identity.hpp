#pragma once
// Path identity, the accepted image types and the lower-cased extension.
// Pure text functions: the file system is never touched.
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

enum class PathRules { Windows, Posix };

#ifdef _WIN32
inline constexpr PathRules kHostPathRules = PathRules::Windows;
#else
inline constexpr PathRules kHostPathRules = PathRules::Posix;
#endif

// The 14 image types the program accepts, each extension with the MIME type that file managers
// know it by.
struct AcceptedImageType {
  std::string_view extension;
  std::string_view mime_type;
};
inline constexpr std::array<AcceptedImageType, 14> kAcceptedImageTypes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"jpe", "image/jpeg"},
    {"jfif", "image/jpeg"},
    {"png", "image/png"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"svg", "image/svg+xml"},
}};

// Equal keys mean the same file. Separators are unified, "." dropped and ".." resolved
// lexically; ASCII case is folded only under Windows rules.
std::string path_key(std::string_view path, PathRules rules = kHostPathRules);

// The last component when it is a name; trailing separators and "." do not hide it.
std::optional<std::string_view> path_file_name(std::string_view path,
                                               PathRules rules = kHostPathRules);

bool is_supported_image(std::string_view path, PathRules rules = kHostPathRules);

// "" when the file name has no extension or it is not valid UTF-8.
std::string lower_extension(std::string_view path, PathRules rules = kHostPathRules);

}  // namespace kel
