#pragma once
// Opens URLs and files with the desktop's default handlers and reveals items in the file
// manager.
#include <string>

#include "app/platform_services.hpp"

namespace kel {

class GioOpener final : public Opener {
 public:
  bool open_url(const std::string& url) override;
  bool open_path(const std::string& path) override;
  // Asks the file manager (org.freedesktop.FileManager1 ShowItems) to show the item selected;
  // without one, opens the folder that holds it.
  bool reveal_item(const std::string& path) override;
};

}  // namespace kel
