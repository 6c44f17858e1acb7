#pragma once
// On Linux the Explorer verb is a per-user desktop entry that offers the program for the image
// types and folders ("Open With" in the file manager). This `Registry` maps the verb keys onto
// that one file, so the registration algorithm runs unchanged:
// - creating a verb key makes sure the applications folder exists;
// - the verb's name (default value or MUIVerb) becomes Name, the command line's program becomes
//   Exec (with %F: several items at once), and writing the command completes the verb, which adds
//   its MIME type to the entry and rewrites the file atomically;
// - setting Icon installs the program's icon into the user's hicolor icon theme, which the entry
//   names in Icon=; MultiSelectModel has no counterpart and is accepted as it is;
// - a verb key exists while the entry file does; deleting any verb key removes the entry and the
//   icon files it installed.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/registry.hpp"

namespace kel {

inline constexpr std::string_view kDesktopEntryFileName = "cn.marlowtek.kelvanto-compress.desktop";

// One file of an icon theme: its path below the icons folder ("hicolor/48x48/apps/x.png").
struct ThemeIconFile {
  std::string path;
  std::string content;
};

// The icon the entry shows: its theme name and the files that make it up.
struct DesktopIcon {
  std::string name;
  std::vector<ThemeIconFile> files;
};

class DesktopEntryRegistry final : public Registry {
 public:
  // The entry goes to `data_home`/applications, the icon's files below `data_home`/icons. Without
  // an icon the entry names none.
  explicit DesktopEntryRegistry(std::filesystem::path data_home, DesktopIcon icon = {});
  // $XDG_DATA_HOME (~/.local/share).
  static std::filesystem::path default_data_home();

  const std::filesystem::path& entry_path() const { return entry_path_; }
  const std::filesystem::path& icons_dir() const { return icons_dir_; }

  Result<std::unique_ptr<RegistryKey>> create_key(std::string_view path) override;
  Result<std::unique_ptr<RegistryKey>> open_key(std::string_view path,
                                                RegistryAccess access) override;

 private:
  friend class DesktopVerbKey;
  friend class DesktopCommandKey;
  friend class DesktopShellKey;

  Status install_icon();
  Status complete_verb(std::size_t key_index, std::string_view command_line);
  Status remove_entry();

  std::filesystem::path applications_dir_;
  std::filesystem::path entry_path_;
  std::filesystem::path icons_dir_;
  DesktopIcon icon_;
  // Every verb key names the icon; its files are written once per registration.
  bool icon_installed_ = false;
  // What the verbs written so far hold; the entry is rewritten from it.
  std::string name_;
  std::optional<std::string> program_;
  std::set<std::size_t> completed_keys_;
};

// The program path as one Exec argument: in double quotes, with " ` $ \ escaped by a backslash
// and % doubled.
std::string desktop_exec_argument(std::string_view program);
// A value as the key-file format stores it (\\ \n \t \r escaped, a leading space as \s).
std::string desktop_entry_escape(std::string_view value);
// `icon_name` empty: no Icon= line.
std::string desktop_entry_text(std::string_view name, std::string_view program,
                               const std::set<std::size_t>& completed_keys,
                               std::string_view icon_name = {});

}  // namespace kel
