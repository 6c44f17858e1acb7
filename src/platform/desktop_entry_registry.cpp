/*
 * Backs the Registry interface with one desktop entry file and a set of icon files instead of a
 * key store. Key paths are matched against context_menu_keys(): a full verb key yields a
 * DesktopVerbKey, the key those verbs sit under yields a DesktopShellKey, and the keys below a
 * verb yield an IgnoredKey, except its `command` subkey. The key objects hold a reference to the
 * registry and write into its private state. The verb's name and icon arrive first; then each
 * command written records one completed key index and rewrites the whole entry from name_,
 * program_ and completed_keys_. The key objects must not outlive the registry.
 */
#include "platform/desktop_entry_registry.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <system_error>
#include <variant>
#include <vector>

#include <glib.h>
#include <unistd.h>
#include <cerrno>

#include "app/context_menu.hpp"
#include "base/atomic_write.hpp"
#include "base/file_io.hpp"
#include "base/io_error.hpp"
#include "base/path_identity.hpp"

namespace kel {
namespace {

// The MIME type of the verb key at `index` of context_menu_keys(): the image types in their
// order, then folders.
std::optional<std::string_view> key_mime_type(std::size_t index) {
  if (index < kAcceptedImageTypes.size()) return kAcceptedImageTypes[index].mime_type;
  if (index == kAcceptedImageTypes.size()) return "inode/directory";
  // An index past the folder key has no MIME type, and desktop_entry_text leaves it out of the
  // entry.
  return std::nullopt;
}

// The exact position of `path` among the verb keys; it becomes the DesktopVerbKey's index and,
// through key_mime_type, its MIME type. A path that matches no key gives nullopt, which create_key
// turns into EACCES.
std::optional<std::size_t> verb_key_index(std::string_view path) {
  const std::vector<std::string> keys = context_menu_keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (keys[i] == path) return i;
  }
  return std::nullopt;
}

// True when `path` equals a verb key with its last backslash-separated part cut off, which is the
// key the verbs sit under. A key with no backslash is compared whole, because rfind gives npos and
// substr then keeps everything.
bool is_shell_key(std::string_view path) {
  for (const std::string& key : context_menu_keys()) {
    if (std::string_view(key).substr(0, key.rfind('\\')) == path) return true;
  }
  return false;
}

// The command line is the program's path in quotes followed by ` "%1"`; the suffix is fixed, so
// the path comes back whole even when it holds quotation marks.
std::optional<std::string> program_from_command_line(std::string_view command_line) {
  constexpr std::string_view kSuffix = "\" \"%1\"";
  // At least one character beyond the suffix is needed, so the opening quote is never the suffix's
  // own first quote. For example "/usr/bin/k" "%1" gives /usr/bin/k, "" "%1" (seven characters)
  // gives an empty program, and any other shape gives nullopt.
  if (command_line.size() < 1 + kSuffix.size() || command_line.front() != '"' ||
      !command_line.ends_with(kSuffix)) {
    return std::nullopt;
  }
  return std::string(command_line.substr(1, command_line.size() - 1 - kSuffix.size()));
}

// Leaves a file that already holds `text` as it is (no needless rewrite on every start); else
// replaces it whole.
Status write_if_changed(const std::filesystem::path& path, std::string_view text) {
  // The current file is compared byte for byte with `text`; a failed read or any difference leads
  // to the atomic write below.
  const auto current = read_whole_file(path.string(), text.size());
  if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&current);
      bytes != nullptr && std::equal(bytes->begin(), bytes->end(), text.begin(), text.end())) {
    return success();
  }
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  return write_file_atomically(path.string(), std::span(bytes, text.size()));
}

// A key without a counterpart in the entry: every value is accepted and kept nowhere.
class IgnoredKey final : public RegistryKey {
 public:
  Status set_string(std::string_view, std::string_view) override { return success(); }
  Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view) override {
    return std::unique_ptr<RegistryKey>(std::make_unique<IgnoredKey>());
  }
  // Nothing was ever stored under this key, so deleting a subkey reports that it does not exist.
  Status delete_tree(std::string_view) override { return os_failure(ENOENT); }
};

}  // namespace

// The `command` subkey of a verb. Only its default value counts: writing it hands the command line
// and the verb's key index to complete_verb, which is the step that writes the entry file.
class DesktopCommandKey final : public RegistryKey {
 public:
  DesktopCommandKey(DesktopEntryRegistry& owner, std::size_t index)
      : owner_(owner), index_(index) {}
  Status set_string(std::string_view name, std::string_view data) override {
    // Named values under the command key are accepted and dropped.
    if (!name.empty()) return success();
    return owner_.complete_verb(index_, data);
  }
  Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view) override {
    return std::unique_ptr<RegistryKey>(std::make_unique<IgnoredKey>());
  }
  Status delete_tree(std::string_view) override { return os_failure(ENOENT); }

 private:
  DesktopEntryRegistry& owner_;
  std::size_t index_;
};

// A verb key writes into the registry's shared state. The name goes to name_ for the next rewrite.
// Writing Icon installs the registry's own icon files; the value written is not used. Only the
// `command` subkey leads on to a real key.
class DesktopVerbKey final : public RegistryKey {
 public:
  DesktopVerbKey(DesktopEntryRegistry& owner, std::size_t index) : owner_(owner), index_(index) {}
  Status set_string(std::string_view name, std::string_view data) override {
    // The default value and MUIVerb both set the name, and whichever is written last wins.
    if (name.empty() || name == "MUIVerb") owner_.name_ = data;
    if (name == "Icon") return owner_.install_icon();
    return success();
  }
  Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view name) override {
    if (name == "command") {
      return std::unique_ptr<RegistryKey>(std::make_unique<DesktopCommandKey>(owner_, index_));
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<IgnoredKey>());
  }
  Status delete_tree(std::string_view) override { return os_failure(ENOENT); }

 private:
  DesktopEntryRegistry& owner_;
  std::size_t index_;
};

// The parent of the verb keys stores nothing. Deleting the context menu verb below it removes the
// entry; deleting any other name reports ENOENT.
class DesktopShellKey final : public RegistryKey {
 public:
  explicit DesktopShellKey(DesktopEntryRegistry& owner) : owner_(owner) {}
  Status set_string(std::string_view, std::string_view) override { return success(); }
  Result<std::unique_ptr<RegistryKey>> create_subkey(std::string_view) override {
    return std::unique_ptr<RegistryKey>(std::make_unique<IgnoredKey>());
  }
  Status delete_tree(std::string_view name) override {
    if (name != kContextMenuVerb) return os_failure(ENOENT);
    return owner_.remove_entry();
  }

 private:
  DesktopEntryRegistry& owner_;
};

DesktopEntryRegistry::DesktopEntryRegistry(std::filesystem::path data_home, DesktopIcon icon)
    : applications_dir_(data_home / "applications"),
      entry_path_(applications_dir_ / kDesktopEntryFileName),
      icons_dir_(data_home / "icons"),
      icon_(std::move(icon)) {}

std::filesystem::path DesktopEntryRegistry::default_data_home() {
  return std::filesystem::path(g_get_user_data_dir());
}

// Only an exact verb key can be created. Creating one makes sure the applications folder and its
// parents exist, so the later atomic write has a folder to go to; a failure comes back as its
// system error code.
Result<std::unique_ptr<RegistryKey>> DesktopEntryRegistry::create_key(std::string_view path) {
  const std::optional<std::size_t> index = verb_key_index(path);
  if (!index) return os_failure(EACCES);
  std::error_code error;
  std::filesystem::create_directories(applications_dir_, error);
  if (error) return os_failure(error.value());
  return std::unique_ptr<RegistryKey>(std::make_unique<DesktopVerbKey>(*this, *index));
}

// Opening succeeds only for what exists on disk: a verb key while the entry is a regular file, the
// shell key while the applications folder is a directory. A failed check returns the filesystem
// error, or ENOENT when it simply came out false. The requested access is not looked at.
Result<std::unique_ptr<RegistryKey>> DesktopEntryRegistry::open_key(std::string_view path,
                                                                    RegistryAccess) {
  std::error_code error;
  if (const std::optional<std::size_t> index = verb_key_index(path)) {
    if (!std::filesystem::is_regular_file(entry_path_, error)) {
      return os_failure(error ? error.value() : ENOENT);
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<DesktopVerbKey>(*this, *index));
  }
  if (is_shell_key(path)) {
    if (!std::filesystem::is_directory(applications_dir_, error)) {
      return os_failure(error ? error.value() : ENOENT);
    }
    return std::unique_ptr<RegistryKey>(std::make_unique<DesktopShellKey>(*this));
  }
  return os_failure(ENOENT);
}

// Writes each icon file below icons_dir_, making its theme folders first. The first failure
// returns at once and leaves icon_installed_ false, so the next Icon value tries again; files
// already written stay, and write_if_changed skips them.
Status DesktopEntryRegistry::install_icon() {
  if (icon_installed_) return success();
  for (const ThemeIconFile& file : icon_.files) {
    const std::filesystem::path target = icons_dir_ / file.path;
    std::error_code error;
    std::filesystem::create_directories(target.parent_path(), error);
    if (error) return os_failure(error.value());
    if (Status written = write_if_changed(target, file.content); !written) return written;
  }
  icon_installed_ = true;
  return success();
}

// A command line without the quoted-program shape gives EINVAL and changes nothing. Example:
// completing the first image key and then the folder key gives completed_keys_ {0, n} (n image
// types), and the second rewrite lists both MIME types. The entry names the icon only when the
// icon has files.
Status DesktopEntryRegistry::complete_verb(std::size_t key_index, std::string_view command_line) {
  std::optional<std::string> program = program_from_command_line(command_line);
  if (!program) return os_failure(EINVAL);
  program_ = std::move(program);
  completed_keys_.insert(key_index);
  const std::string_view icon_name = icon_.files.empty() ? std::string_view() : icon_.name;
  return write_if_changed(entry_path_,
                          desktop_entry_text(name_, *program_, completed_keys_, icon_name));
}

// Forgets the completed verbs and the icon, so the next registration writes everything again.
// Errors while removing the icon files are ignored; a failed unlink is reported, for instance
// ENOENT when there is no entry.
Status DesktopEntryRegistry::remove_entry() {
  completed_keys_.clear();
  icon_installed_ = false;
  // The icon leaves with the entry; its folders stay, as other programs' icons share them.
  for (const ThemeIconFile& file : icon_.files) {
    std::error_code ignored;
    std::filesystem::remove(icons_dir_ / file.path, ignored);
  }
  if (::unlink(entry_path_.c_str()) != 0) return os_failure(errno);
  return success();
}

// Example: /opt/a$b/50% becomes "/opt/a\$b/50%%", and desktop_entry_text then escapes this again
// for the key file, which doubles the backslash.
std::string desktop_exec_argument(std::string_view program) {
  std::string out = "\"";
  for (char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// Only a space at position 0 becomes \s; spaces after it stay as they are.
std::string desktop_entry_escape(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case ' ':
        out += i == 0 ? "\\s" : " ";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string desktop_entry_text(std::string_view name, std::string_view program,
                               const std::set<std::size_t>& completed_keys,
                               std::string_view icon_name) {
  // MIME types follow the order of the key indexes, each listed once even when two keys share one,
  // and each ends in ';'. An index with no MIME type is skipped. Example: keys {0, n} give the
  // first image type, then inode/directory;.
  std::string mime_types;
  std::set<std::string_view> listed;
  for (std::size_t index : completed_keys) {
    const std::optional<std::string_view> mime_type = key_mime_type(index);
    if (!mime_type) continue;
    if (listed.insert(*mime_type).second) {
      mime_types += *mime_type;
      mime_types += ';';
    }
  }
  std::string text = "[Desktop Entry]\nType=Application\n";
  text += "Name=" + desktop_entry_escape(name) + "\n";
  // The program is quoted for Exec first and the whole Exec value is escaped for the key file
  // after; a reader undoes these steps in the reverse order.
  text += "Exec=" + desktop_entry_escape(desktop_exec_argument(program) + " %F") + "\n";
  if (!icon_name.empty()) text += "Icon=" + desktop_entry_escape(icon_name) + "\n";
  text += "MimeType=" + mime_types + "\n";
  // Offered in "Open With" only, not as an application in the menus.
  text += "NoDisplay=true\nTerminal=false\n";
  return text;
}

}  // namespace kel
