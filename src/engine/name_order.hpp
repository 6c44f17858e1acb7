#pragma once
// The order in which a file manager shows the names of one folder.
#include <string_view>

namespace kel {

// Natural order: runs of digits compare by their value (photo_2 before photo_10), ASCII
// letters without regard to case, every other character by its code point. Names equal under
// these rules fall back to byte order, so the order is total.
bool natural_name_less(std::string_view a, std::string_view b);

}  // namespace kel
