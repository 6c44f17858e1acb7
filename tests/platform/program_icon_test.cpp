/*
 * Checks the program icon made from the embedded drawings. program_icon_pixbufs renders square
 * pixbufs at each hicolor size up to the given limit. desktop_icon yields a named set of theme
 * files: one PNG per size plus the scalable SVG. Damaged entries produce nothing. use_program_icon
 * installs sizes up to 128 as GTK's default window icons, which needs a display.
 */
#include "platform/program_icon.hpp"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "app/identity.hpp"
#include "gtk_test_support.hpp"
#include "platform/embedded_icons.hpp"

namespace kel {
namespace {

const std::string kName(identity::kIdentifier);

// Checks each pixbuf is square on the way, so one width stands for its whole size.
std::vector<int> widths(const std::vector<GObjectPtr<GdkPixbuf>>& pixbufs) {
  std::vector<int> out;
  for (const auto& pixbuf : pixbufs) {
    EXPECT_EQ(gdk_pixbuf_get_height(pixbuf.get()), gdk_pixbuf_get_width(pixbuf.get()));
    out.push_back(gdk_pixbuf_get_width(pixbuf.get()));
  }
  return out;
}

TEST(ProgramIcon, TheBuildRendersEveryHicolorSizeFromTheOneDrawing) {
  // With 512 as the limit, all ten sizes from 16 to 512 come back in ascending order.
  EXPECT_EQ(widths(program_icon_pixbufs(embedded_icon_files(), 512)),
            (std::vector<int>{16, 22, 24, 32, 48, 64, 96, 128, 256, 512}));

  const DesktopIcon icon = desktop_icon(embedded_icon_files(), kName);
  EXPECT_EQ(icon.name, kName);
  std::vector<std::string> paths;
  for (const ThemeIconFile& file : icon.files) paths.push_back(file.path);
  // Paths are relative to the icon theme root, as hicolor/<size>/apps/<name>.png.
  for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64", "96x96", "128x128",
                           "256x256", "512x512"}) {
    EXPECT_NE(std::find(paths.begin(), paths.end(),
                        "hicolor/" + std::string(size) + "/apps/" + kName + ".png"),
              paths.end())
        << size;
  }
  const auto scalable = std::find_if(icon.files.begin(), icon.files.end(), [](const auto& file) {
    return file.path == "hicolor/scalable/apps/" + kName + ".svg";
  });
  ASSERT_NE(scalable, icon.files.end());
  EXPECT_TRUE(scalable->content.starts_with("<svg")) << scalable->content.substr(0, 40);
  // Ten PNG sizes plus the one SVG make eleven, so no extra file slips in.
  EXPECT_EQ(icon.files.size(), 11u);
}

TEST(ProgramIcon, DamagedFilesAreLeftOut) {
  // Payloads that cannot be unpacked, making both the PNG and the SVG entry damaged.
  const unsigned char not_brotli[] = {0xff, 0xff, 0xff, 0xff};
  const EmbeddedAsset files[] = {
      {"/hicolor/16x16/apps/x.png", "image/png", not_brotli, sizeof not_brotli, 10},
      {"/hicolor/scalable/apps/x.svg", "image/svg+xml", not_brotli, sizeof not_brotli, 10},
  };
  // Damaged entries are dropped rather than reported, so both results come back empty.
  EXPECT_TRUE(program_icon_pixbufs(files, 512).empty());
  EXPECT_TRUE(desktop_icon(files, "x").files.empty());
}

TEST(ProgramIcon, WindowsShowTheRenderingsUpTo128Pixels) {
  KEL_NEED_DISPLAY();
  use_program_icon(embedded_icon_files());
  GList* list = gtk_window_get_default_icon_list();
  std::vector<int> sizes;
  for (GList* item = list; item; item = item->next) {
    sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(item->data)));
  }
  g_list_free(list);
  // The 256 and 512 renderings are left out of the window icon list.
  EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64, 96, 128}));
}

}  // namespace
}  // namespace kel
