#pragma once
// The content type the web view gets for each of the front end's built files. Shared by the
// build-time embedding tool and the program.
#include <string_view>

namespace kel {

// By the file name's extension, compared in ASCII lower case; "application/octet-stream" for
// any other.
std::string_view mime_type_for_path(std::string_view path);

}  // namespace kel
