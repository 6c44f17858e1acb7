#pragma once
// The front end's built files, compressed into the program when it is built (the source that
// defines this is generated from the front end's build output).
#include "app/app_context.hpp"

namespace kel {

AssetTable embedded_ui_assets();

}  // namespace kel
