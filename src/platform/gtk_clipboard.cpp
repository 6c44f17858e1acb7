/*
 * Copies a checked RGBA buffer into a pixbuf and puts it on the default display's clipboard.
 */
#include "platform/gtk_clipboard.hpp"

#include <gtk/gtk.h>

#include <climits>

#include "platform/glib_handles.hpp"

namespace kel {

bool GtkClipboardImage::set_image(const RgbaBuffer& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != image.byte_size()) {
    return false;
  }
  // Both sizes must fit in an int, and the width also leaves room for the row stride of width * 4.
  if (image.width > INT_MAX / 4 || image.height > INT_MAX) return false;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return false;

  // The pixbuf keeps its own copy: the clipboard serves it after this call has returned.
  GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
  GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_bytes(
      bytes, GDK_COLORSPACE_RGB, /*has_alpha=*/TRUE, 8, static_cast<int>(image.width),
      static_cast<int>(image.height), static_cast<int>(image.width) * 4));
  // The pixbuf holds its own reference to the bytes, so this one is dropped here.
  g_bytes_unref(bytes);
  if (!pixbuf) return false;
  gtk_clipboard_set_image(clipboard, pixbuf.get());
  return true;
}

}  // namespace kel
