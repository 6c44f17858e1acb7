#pragma once
// The program's icon, compressed into the program when it is built: the drawing and its
// renderings, by their path in an icon theme ("/hicolor/48x48/apps/cn.marlowtek.kelvanto.png",
// "/hicolor/scalable/apps/cn.marlowtek.kelvanto.svg"). The source that defines this is generated.
#include "app/app_context.hpp"

namespace kel {

AssetTable embedded_icon_files();

}  // namespace kel
