#pragma once
// Moving a file out of the way under a name of its own, never onto another file.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kel {

// Renames `path` to `path` + `suffix`, or when that name is taken to `path` + `suffix` + ".1",
// ".2" and on up to ".{max_numbered}", in the same folder; no file is ever replaced. Gives the
// name taken; fails with the OS error text (file exists once every name is taken).
Result<std::string> rename_to_free_name(const std::string& path, std::string_view suffix,
                                        int max_numbered);

}  // namespace kel
