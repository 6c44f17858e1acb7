/*
 * Turns the PNG icon files built into the program into window icons and into theme files for the
 * desktop. rendering_size reads a file's pixel size from its theme path. program_icon_pixbufs
 * keeps the files small enough and decodes them. use_program_icon hands those to GTK as the
 * default for new windows, while desktop_icon passes every file on unchanged.
 */
#include "platform/program_icon.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string>

#include "platform/assets.hpp"

namespace kel {
namespace {

// X11 carries a window's icons in one property of at most 64 K words: the renderings up to
// 128 px fit; a 256 px one alone would take as much as all of them.
constexpr int kLargestWindowIcon = 128;

// "/hicolor/48x48/apps/x.png" is the 48 px rendering; the drawing and anything else is none.
std::optional<int> rendering_size(std::string_view path) {
  constexpr std::string_view kTheme = "/hicolor/";
  // Example: "/hicolor/48x48/apps/x.png" loses the prefix to become "48x48/apps/x.png"; from_chars
  // reads 48 and stops at "x48", which starts with "x", so the size is 48;
  // "/hicolor/scalable/apps/x.png" reads no number and has no size.
  if (!path.starts_with(kTheme) || !path.ends_with(".png")) return std::nullopt;
  path.remove_prefix(kTheme.size());
  int size = 0;
  const auto [end, error] = std::from_chars(path.data(), path.data() + path.size(), size);
  if (error != std::errc() || size <= 0 ||
      !std::string_view(end, path.end() - end).starts_with("x"))
    return std::nullopt;
  return size;
}

GObjectPtr<GdkPixbuf> decode_png(const std::string& bytes) {
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return nullptr;
  const bool written = gdk_pixbuf_loader_write(
      loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  // Close runs even when the write failed; the loader owns its pixbuf, so the extra reference
  // keeps the pixbuf alive once the loader is released on return.
  GdkPixbuf* pixbuf = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  return GObjectPtr<GdkPixbuf>(pixbuf ? GDK_PIXBUF(g_object_ref(pixbuf)) : nullptr);
}

}  // namespace

std::vector<GObjectPtr<GdkPixbuf>> program_icon_pixbufs(AssetTable icon_files, int largest) {
  std::vector<std::pair<int, const EmbeddedAsset*>> renderings;
  for (const EmbeddedAsset& file : icon_files) {
    const std::optional<int> size = rendering_size(file.path);
    if (size && *size <= largest) renderings.emplace_back(*size, &file);
  }
  std::sort(renderings.begin(), renderings.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs;
  for (const auto& [size, file] : renderings) {
    Result<std::string> content = decompress_asset(*file);
    if (!content) continue;
    if (GObjectPtr<GdkPixbuf> pixbuf = decode_png(*content)) pixbufs.push_back(std::move(pixbuf));
  }
  return pixbufs;
}

void use_program_icon(AssetTable icon_files) {
  std::vector<GObjectPtr<GdkPixbuf>> pixbufs = program_icon_pixbufs(icon_files, kLargestWindowIcon);
  GList* list = nullptr;
  // The list only borrows the pointers; `pixbufs` holds them until GTK has taken its references,
  // and g_list_free frees just the links.
  for (const GObjectPtr<GdkPixbuf>& pixbuf : pixbufs) list = g_list_append(list, pixbuf.get());
  gtk_window_set_default_icon_list(list);  // takes its own references
  g_list_free(list);
}

DesktopIcon desktop_icon(AssetTable icon_files, std::string_view name) {
  DesktopIcon icon;
  icon.name = name;
  for (const EmbeddedAsset& file : icon_files) {
    Result<std::string> content = decompress_asset(file);
    // A file that fails to decompress, or whose path has no leading "/", is left out; unlike the
    // window icons, every size and the drawing are kept.
    if (!content || !file.path.starts_with("/")) continue;
    icon.files.push_back({std::string(file.path.substr(1)), std::move(*content)});
  }
  return icon;
}

}  // namespace kel
