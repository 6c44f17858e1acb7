#pragma once
// The desktop clipboard, through GTK. Used on the main thread only.
#include "app/platform_services.hpp"

namespace kel {

class GtkClipboardImage final : public Clipboard {
 public:
  // False without a display or for a buffer whose size does not match its pixels.
  bool set_image(const RgbaBuffer& image) override;
};

}  // namespace kel
