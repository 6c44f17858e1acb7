/*
 * Writes, removes and probes the file-manager verb through the `Registry` abstraction, and turns
 * each outcome into the status record the two front-end commands answer with. Registering asks the
 * `ProgramPathSource` for the executable's path and builds one quoted command line from it. It
 * then writes one verb key for each path from `context_menu_keys` through `write_verb_key`,
 * stopping at the first failure. Removal deletes each key's last segment from its parent and skips
 * failures. `sync_context_menu` applies the stored preference at start-up, and
 * `ContextMenuCommandService` serialises the status of the status and set commands as compact
 * JSON.
 */
#include "app/context_menu.hpp"

#include <filesystem>
#include <system_error>

#include "base/io_error.hpp"
#include "base/path_identity.hpp"
#include "base/text.hpp"

namespace kel {
namespace {

constexpr std::string_view kVerbValueMuiVerb = "MUIVerb";
constexpr std::string_view kVerbValueIcon = "Icon";
constexpr std::string_view kVerbValueMultiSelect = "MultiSelectModel";
constexpr std::string_view kMultiSelectPlayer = "Player";
constexpr std::string_view kCommandSubkey = "command";

// Puts a fixed message prefix before the system's error text, so each failure names the step that
// was writing.
Failure with_prefix(std::string_view prefix, const std::string& system_text) {
  return fail(std::string(prefix) + system_text);
}

// One verb key with its values and its command subkey; the keys close as this returns.
Status write_verb_key(Registry& registry, const std::string& path, const std::string& path_text,
                      const std::string& command_line) {
  namespace m = context_menu_msg;
  // Each early return below leaves the keys and values already written in place.
  auto key = registry.create_key(path);
  if (!key) return with_prefix(m::kKey, key.error());
  RegistryKey& verb = **key;
  // The empty name sets the key's default value; it and `MUIVerb` both carry the label.
  if (auto done = verb.set_string("", kContextMenuLabel); !done) {
    return with_prefix(m::kName, done.error());
  }
  if (auto done = verb.set_string(kVerbValueMuiVerb, kContextMenuLabel); !done) {
    return with_prefix(m::kName, done.error());
  }
  // The icon is the program's own path text, the same text that is quoted in the command line.
  if (auto done = verb.set_string(kVerbValueIcon, path_text); !done) {
    return with_prefix(m::kIcon, done.error());
  }
  if (auto done = verb.set_string(kVerbValueMultiSelect, kMultiSelectPlayer); !done) {
    return with_prefix(m::kMultiSelect, done.error());
  }
  // The verb runs the line stored as the default value of its `command` subkey.
  auto command = verb.create_subkey(kCommandSubkey);
  if (!command) return with_prefix(m::kCommand, command.error());
  if (auto done = (*command)->set_string("", command_line); !done) {
    return with_prefix(m::kCommand, done.error());
  }
  return success();
}

// `supported` is set to true in every status built here; the two public helpers below differ only
// in `ok`.
ContextMenuStatus make_status(bool ok, bool installed, std::string message) {
  ContextMenuStatus status;
  status.ok = ok;
  status.supported = true;
  status.installed = installed;
  status.label = kContextMenuLabel;
  status.location = kContextMenuLocation;
  status.message = std::move(message);
  return status;
}

}  // namespace

ContextMenuStatus context_menu_status_ok(bool installed, std::string message) {
  return make_status(true, installed, std::move(message));
}

ContextMenuStatus context_menu_status_error(bool installed, std::string message) {
  return make_status(false, installed, std::move(message));
}

// `ordered_json` keeps insertion order, so the members come out as ok, supported, installed,
// label, location, message. An indent of -1 gives compact text, `ensure_ascii` false keeps the
// label's UTF-8 as it is, and `replace` substitutes invalid UTF-8 instead of throwing.
std::string write_context_menu_status(const ContextMenuStatus& status) {
  nlohmann::ordered_json out;
  out["ok"] = status.ok;
  out["supported"] = status.supported;
  out["installed"] = status.installed;
  out["label"] = status.label;
  out["location"] = status.location;
  out["message"] = status.message;
  return out.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::string> context_menu_keys() {
  std::vector<std::string> keys;
  // One key for each accepted type plus the folder key.
  keys.reserve(kAcceptedImageTypes.size() + 1);
  for (const AcceptedImageType& type : kAcceptedImageTypes) {
    // The extension text is given without its dot: an extension "png" would give
    // `Software\Classes\SystemFileAssociations\.png\shell\KelvantoCompress`.
    keys.push_back("Software\\Classes\\SystemFileAssociations\\." + std::string(type.extension) +
                   "\\shell\\" + std::string(kContextMenuVerb));
  }
  keys.push_back("Software\\Classes\\Directory\\shell\\" + std::string(kContextMenuVerb));
  return keys;
}

// For the path text /opt/kel the line is "/opt/kel" "%1", with both quotation marks kept around
// each part.
std::string context_menu_command_line(std::string_view program_path_text) {
  std::string line(1, '"');
  line += program_path_text;
  line += "\" \"%1\"";
  return line;
}

Result<std::string> current_program_path() {
  std::error_code error;
  // On Linux the /proc/self/exe link names the running executable; a filesystem error becomes an
  // `os_failure` carrying the error's number.
  const std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return os_failure(error.value());
  return path.string();
}

Status register_context_menu(Registry& registry, const ProgramPathSource& program_path) {
  Result<std::string> path = program_path();
  if (!path) return with_prefix(context_menu_msg::kNoProgramPath, path.error());
  // The path bytes pass through `to_valid_utf8` before they are stored as registry text.
  const std::string path_text = to_valid_utf8(*path);
  const std::string command_line = context_menu_command_line(path_text);
  // Keys are written in `context_menu_keys` order, so a failure on the third key leaves the first
  // two complete.
  for (const std::string& key : context_menu_keys()) {
    if (Status written = write_verb_key(registry, key, path_text, command_line); !written) {
      return written;
    }
  }
  return success();
}

void unregister_context_menu(Registry& registry) {
  for (const std::string& key : context_menu_keys()) {
    // The split is at the last backslash: "...\shell\KelvantoCompress" gives the parent
    // "...\shell" and the child "KelvantoCompress". Every key built above contains a backslash.
    const std::size_t split = key.rfind('\\');
    auto parent =
        registry.open_key(std::string_view(key).substr(0, split), RegistryAccess::AllAccess);
    // A parent that cannot be opened with full access is skipped, which also covers an absent key.
    if (!parent) continue;
    // A verb that is already gone, or cannot be removed, does not stop the others.
    (void)(*parent)->delete_tree(std::string_view(key).substr(split + 1));
  }
}

bool context_menu_installed(Registry& registry) {
  // Only the probe key is checked; the other verb keys are not looked at.
  return registry.open_key(kContextMenuProbeKey, RegistryAccess::Read).ok();
}

void sync_context_menu(Registry& registry, const ProgramPathSource& program_path,
                       const nlohmann::json& settings) {
  // Each guard returns without touching the registry: settings that are not an object, a missing
  // or non-object `preferences`, or a `contextMenu` that is not a boolean.
  if (!settings.is_object()) return;
  const auto preferences = settings.find("preferences");
  if (preferences == settings.end() || !preferences->is_object()) return;
  const auto stored = preferences->find("contextMenu");
  if (stored == preferences->end() || !stored->is_boolean()) return;
  // True writes every key again even when the verb is already installed, so the stored command
  // line follows the program's current path.
  if (stored->get<bool>()) {
    // A failure here is not reported; the program starts normally.
    (void)register_context_menu(registry, program_path);
  } else if (context_menu_installed(registry)) {
    // Reached only when the stored value is false and the probe key exists, so start-up makes no
    // registry changes when the verb is already absent.
    unregister_context_menu(registry);
  }
}

ContextMenuStatus context_menu_status_command(Registry& registry) {
  // The status command is always ok, with an empty message.
  return context_menu_status_ok(context_menu_installed(registry), "");
}

ContextMenuStatus context_menu_set_command(Registry& registry,
                                           const ProgramPathSource& program_path, bool enabled,
                                           const std::function<void(bool)>& store_preference) {
  ContextMenuStatus status;
  if (enabled) {
    const Status registered = register_context_menu(registry, program_path);
    // On failure, `installed` comes from probing again after the partial write, and the message is
    // `kAddFailed` followed by the failing step's prefixed error.
    status = registered ? context_menu_status_ok(true, std::string(context_menu_msg::kAdded))
                        : context_menu_status_error(
                              context_menu_installed(registry),
                              std::string(context_menu_msg::kAddFailed) + registered.error());
  } else {
    // Removal reports nothing, so disabling always answers ok with installed false.
    unregister_context_menu(registry);
    status = context_menu_status_ok(false, std::string(context_menu_msg::kRemoved));
  }
  // On success `installed` equals `enabled`, so the stored preference is the requested state; a
  // failed registration stores nothing.
  if (status.ok && store_preference) store_preference(status.installed);
  return status;
}

// The registry is held by reference and must outlive the service.
ContextMenuCommandService::ContextMenuCommandService(Registry& registry,
                                                     ProgramPathSource program_path,
                                                     std::function<void(bool)> store_preference)
    : registry_(registry),
      program_path_(std::move(program_path)),
      store_preference_(std::move(store_preference)) {}

std::string ContextMenuCommandService::status() {
  return write_context_menu_status(context_menu_status_command(registry_));
}

std::string ContextMenuCommandService::set(bool enabled) {
  return write_context_menu_status(
      context_menu_set_command(registry_, program_path_, enabled, store_preference_));
}

}  // namespace kel
