/*
 * Builds the requests for the platform `Dialogs` and turns their results into what the front end
 * gets: picked paths, the chosen output folder or "", and a 0 or 1 confirmation answer. Titles and
 * default button labels are fixed texts, and `stored_output_folder` reads the folder in use from
 * the settings through `parse_job_options`, so the output picker can open there.
 */
#include "app/dialog_commands.hpp"

#include "base/path_identity.hpp"
#include "engine/job_options.hpp"

namespace kel {
namespace {

constexpr std::string_view kImagesTitle = "选择图片";
constexpr std::string_view kFoldersTitle = "选择图片文件夹";
constexpr std::string_view kOutputTitle = "选择输出文件夹";
constexpr std::string_view kConfirmTitle = "请确认";
constexpr std::string_view kOkLabel = "确定";
constexpr std::string_view kCancelLabel = "取消";

}  // namespace

// The first filter lists every accepted extension; the second, with "*", lets any file be picked.
std::vector<FileFilter> image_picker_filters() {
  FileFilter images{"图片", {}};
  for (const AcceptedImageType& type : kAcceptedImageTypes) {
    images.extensions.emplace_back(type.extension);
  }
  return {std::move(images), FileFilter{"所有文件", {"*"}}};
}

std::vector<std::string> dialog_pick_images(Dialogs& dialogs) {
  return dialogs.pick_files(std::string(kImagesTitle), image_picker_filters());
}

std::vector<std::string> dialog_pick_folder(Dialogs& dialogs) {
  return dialogs.pick_folders(std::string(kFoldersTitle));
}

std::string stored_output_folder(const SettingsDocument& settings) {
  // Settings that are not an object, or that have no `options` member, give "". Otherwise the
  // folder is whatever `parse_job_options` yields for that value.
  if (!settings.is_object()) return {};
  const auto options = settings.find("options");
  return options == settings.end() ? std::string() : parse_job_options(*options).output.dir;
}

std::string dialog_pick_output(Dialogs& dialogs, const std::string& current_folder) {
  // The picker allows new folders to be created; a cancelled picker gives no value, which becomes
  // "".
  return dialogs.pick_folder(std::string(kOutputTitle), /*can_create_folders=*/true, current_folder)
      .value_or(std::string());
}

MessageBoxSpec confirm_dialog_spec(const ConfirmPayload& payload) {
  MessageBoxSpec spec;
  // Any other type, or none, leaves `spec.kind` at `MessageBoxSpec`'s default.
  if (payload.type == "warning") {
    spec.kind = MessageKind::Warning;
  } else if (payload.type == "error") {
    spec.kind = MessageKind::Error;
  }
  spec.title = payload.title.value_or(std::string(kConfirmTitle));
  spec.text = payload.message.value_or(std::string());
  // The detail follows a blank line only when it is non-empty: message "A" with detail "B" gives
  // "A\n\nB".
  if (payload.detail && !payload.detail->empty()) spec.text += "\n\n" + *payload.detail;
  const std::vector<std::string> none;
  const std::vector<std::string>& buttons = payload.buttons ? *payload.buttons : none;
  // Only the first two buttons are used. A list ["Yes"] gives ok "Yes" with the default cancel
  // label, and an empty or absent list gives both defaults.
  spec.ok_label = buttons.size() > 0 ? buttons[0] : std::string(kOkLabel);
  spec.cancel_label = buttons.size() > 1 ? buttons[1] : std::string(kCancelLabel);
  return spec;
}

int dialog_confirm(Dialogs& dialogs, const ConfirmPayload& payload) {
  // A true result from `message_box` maps to 0 and any other result to 1.
  return dialogs.message_box(confirm_dialog_spec(payload)) ? 0 : 1;
}

}  // namespace kel
