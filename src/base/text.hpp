#pragma once
// UTF-8 helpers shared by messages, recognition and path identity.
#include <cstddef>
#include <string>
#include <string_view>

namespace kel {

// Every invalid UTF-8 sequence becomes U+FFFD.
std::string to_valid_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// Unicode White_Space property.
bool is_unicode_space(char32_t c);
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_leading_unicode_space(std::string_view text);

// Only A-Z change.
std::string ascii_lower(std::string_view text);

// The first `count` code points of valid UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

}  // namespace kel
