#pragma once
// The product's display name for the user's language: window title and the about item.
#include <string_view>

namespace kel {

// "墨簡" for traditional Chinese (zh-Hant, or any tag naming Taiwan, Hong Kong or Macao),
// "墨简" for other Chinese, "Kelvanto" otherwise (an empty tag included).
std::string_view localized_product_name(std::string_view language_tag);

}  // namespace kel
