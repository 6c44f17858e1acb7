#pragma once
// The pickers and the confirmation dialog the front end asks for. Each runs on a worker thread
// and blocks it while its dialog is open.
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.hpp"
#include "app/platform_services.hpp"
#include "app/settings_store.hpp"

namespace kel {

std::vector<FileFilter> image_picker_filters();

std::vector<std::string> dialog_pick_images(Dialogs& dialogs);
std::vector<std::string> dialog_pick_folder(Dialogs& dialogs);
// The output folder in the settings (`options`.`output`.`dir`), "" when they hold none.
std::string stored_output_folder(const SettingsDocument& settings);
// Opens at `current_folder`, the output folder in use; "" when cancelled.
std::string dialog_pick_output(Dialogs& dialogs, const std::string& current_folder);

MessageBoxSpec confirm_dialog_spec(const ConfirmPayload& payload);
// 0 for the first button, 1 for anything else.
int dialog_confirm(Dialogs& dialogs, const ConfirmPayload& payload);

}  // namespace kel
