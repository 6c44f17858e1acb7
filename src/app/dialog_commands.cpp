#include "app/dialog_commands.hpp"

#include "base/path_identity.hpp"
#include "base/text.hpp"

namespace kel {
namespace {

constexpr std::string_view kImagesTitle = "选择图片";
constexpr std::string_view kFoldersTitle = "选择图片文件夹";
constexpr std::string_view kOutputTitle = "选择输出文件夹";
constexpr std::string_view kConfirmTitle = "请确认";
constexpr std::string_view kOkLabel = "确定";
constexpr std::string_view kCancelLabel = "取消";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return out;
}

std::vector<std::string> local_paths(const std::vector<std::string>& entries) {
  std::vector<std::string> paths;
  paths.reserve(entries.size());
  for (const std::string& entry : entries) {
    if (auto path = picked_entry_path(entry)) paths.push_back(std::move(*path));
  }
  return paths;
}

}  // namespace

std::optional<std::string> picked_entry_path(std::string_view entry) {
  if (entry.empty()) return std::nullopt;
  if (entry.front() == '/') return std::string(entry);
  // Anything else must be a file: URI naming a local file.
  const std::size_t colon = entry.find(':');
  if (colon == std::string_view::npos || ascii_lower(entry.substr(0, colon)) != "file") {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string host = ascii_lower(rest.substr(0, slash));
    if (!host.empty() && host != "localhost") return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (rest.empty() || rest.front() != '/') return std::nullopt;
  rest = rest.substr(0, rest.find_first_of("?#"));
  auto path = percent_decode(rest);
  if (!path || path->find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::vector<FileFilter> image_picker_filters() {
  FileFilter images{"图片", {}};
  for (const AcceptedImageType& type : kAcceptedImageTypes) {
    images.extensions.emplace_back(type.extension);
  }
  return {std::move(images), FileFilter{"所有文件", {"*"}}};
}

std::vector<std::string> dialog_pick_images(Dialogs& dialogs) {
  return local_paths(dialogs.pick_files(std::string(kImagesTitle), image_picker_filters()));
}

std::vector<std::string> dialog_pick_folder(Dialogs& dialogs) {
  return local_paths(dialogs.pick_folders(std::string(kFoldersTitle)));
}

std::string dialog_pick_output(Dialogs& dialogs) {
  const auto chosen = dialogs.pick_folder(std::string(kOutputTitle), /*can_create_folders=*/true);
  if (!chosen) return {};
  return picked_entry_path(*chosen).value_or(std::string());
}

MessageBoxSpec confirm_dialog_spec(const ConfirmPayload& payload) {
  MessageBoxSpec spec;
  if (payload.type == "warning") {
    spec.kind = MessageKind::Warning;
  } else if (payload.type == "error") {
    spec.kind = MessageKind::Error;
  }
  spec.title = payload.title.value_or(std::string(kConfirmTitle));
  spec.text = payload.message.value_or(std::string());
  if (payload.detail && !payload.detail->empty()) spec.text += "\n\n" + *payload.detail;
  const std::vector<std::string> none;
  const std::vector<std::string>& buttons = payload.buttons ? *payload.buttons : none;
  spec.ok_label = buttons.size() > 0 ? buttons[0] : std::string(kOkLabel);
  spec.cancel_label = buttons.size() > 1 ? buttons[1] : std::string(kCancelLabel);
  return spec;
}

int dialog_confirm(Dialogs& dialogs, const ConfirmPayload& payload) {
  return dialogs.message_box(confirm_dialog_spec(payload)) ? 0 : 1;
}

}  // namespace kel
