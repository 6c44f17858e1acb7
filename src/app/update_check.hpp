#pragma once
// `check_update` asks the maker's update service for a newer edition; `open_update` opens the
// download address the last readable reply left behind.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_services.hpp"
#include "app/update_http_client.hpp"
#include "app/update_info.hpp"

namespace kel {

class Opener;

inline constexpr std::string_view kUpdateRequestPath = "/edition_manage/get_edition/";
inline constexpr std::string_view kUpdateEditionNumber = "106";
inline constexpr std::string_view kUpdateLocale = "zh-Hans";

// The build's setting KEL_UPDATE_BASE_URL: scheme and host of the service.
std::string_view default_update_base_url();

class UpdateChecker {
 public:
  // Without a client the process's own is used, built on the first check.
  explicit UpdateChecker(std::string base_url = std::string(default_update_base_url()),
                         std::shared_ptr<const UpdateHttpClient> client = nullptr);

  // Never fails: every outcome is inside the record.
  UpdateInfo check() const;

 private:
  std::string base_url_;
  std::shared_ptr<const UpdateHttpClient> client_;
};

// The full request address for a service base address, or nullopt when it is no http(s) URL.
std::optional<std::string> update_request_url(std::string_view base_url);

// Opens the remembered address when it is still a usable download address.
bool open_update(Opener& opener);

// The commands' service over the two above.
class UpdateCommandService final : public UpdateService {
 public:
  UpdateCommandService(Opener& opener, UpdateChecker checker = UpdateChecker());
  std::string check_update() override;
  bool open_update() override;

 private:
  Opener& opener_;
  UpdateChecker checker_;
};

}  // namespace kel
