/*
 * Checks that GtkClipboardImage puts an RGBA buffer on the GTK clipboard so that reading it back
 * as a pixbuf yields the same pixels. It also checks that buffers whose byte count does not match
 * the size, or that are empty, are refused.
 */
#include "platform/gtk_clipboard.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "gtk_test_support.hpp"
#include "platform/glib_handles.hpp"

namespace kel {
namespace {

TEST(GtkClipboardImage, ThePixelsCanBeReadBackFromTheClipboard) {
  KEL_NEED_DISPLAY();
  RgbaBuffer image{3, 2, {}};
  // Six pixels, 3 by 2, with red stepping 0, 40, 80, up to 200, so swapped rows or columns would
  // show up in the comparison.
  for (std::uint8_t i = 0; i < 6; ++i) {
    image.pixels.insert(image.pixels.end(), {static_cast<std::uint8_t>(i * 40), 7, 250, 255});
  }
  GtkClipboardImage clipboard;
  ASSERT_TRUE(clipboard.set_image(image));

  GObjectPtr<GdkPixbuf> back(
      gtk_clipboard_wait_for_image(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD)));
  ASSERT_TRUE(back);
  ASSERT_EQ(gdk_pixbuf_get_width(back.get()), 3);
  ASSERT_EQ(gdk_pixbuf_get_height(back.get()), 2);
  const int channels = gdk_pixbuf_get_n_channels(back.get());
  // Rows may be padded, so each pixel is located through the row stride; a pixbuf without alpha
  // reads back as opaque.
  const int stride = gdk_pixbuf_get_rowstride(back.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(back.get());
  std::vector<std::uint8_t> rgba;
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      rgba.insert(rgba.end(), {p[0], p[1], p[2], channels == 4 ? p[3] : guchar{255}});
    }
  }
  EXPECT_EQ(rgba, std::vector<std::uint8_t>(image.pixels.begin(), image.pixels.end()));
}

TEST(GtkClipboardImage, ABufferThatDoesNotMatchItsSizeIsRefused) {
  KEL_NEED_DISPLAY();
  GtkClipboardImage clipboard;
  // 2 by 2 pixels need 16 bytes, and 15 is one short.
  EXPECT_FALSE(clipboard.set_image(RgbaBuffer{2, 2, PixelBytes(15, 0)}));
  EXPECT_FALSE(clipboard.set_image(RgbaBuffer{0, 0, {}}));
}

}  // namespace
}  // namespace kel
