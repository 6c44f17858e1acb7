#pragma once
// The two records that commands take as arguments, read from JSON objects or from arrays that
// hold the fields in declared order.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "engine/job_file.hpp"

namespace kel {

// The content of one confirmation dialog; every field optional, null is absent.
struct ConfirmPayload {
  std::optional<std::string> title;
  std::optional<std::string> message;
  std::optional<std::string> detail;
  std::optional<std::string> type;
  std::optional<std::vector<std::string>> buttons;

  bool operator==(const ConfirmPayload&) const = default;
};

enum class JobFileField { Id, Path, RootDir, Size, Width, Height };
enum class ConfirmPayloadField { Title, Message, Detail, Type, Buttons };

// No field for a key the record does not name (the member is skipped).
std::optional<JobFileField> job_file_field_from_key(std::string_view key);
std::optional<ConfirmPayloadField> confirm_payload_field_from_key(std::string_view key);

// Errors are in the JSON reader's words, such as "missing field `rootDir`".
Result<std::vector<JobFile>> read_job_file_list(const nlohmann::json& value);
Result<JobFile> read_job_file(const nlohmann::json& value);
Result<JobFile> read_job_file_fields(const nlohmann::json& object);

Result<ConfirmPayload> read_confirm_payload(const nlohmann::json& value);
Result<ConfirmPayload> read_confirm_payload_fields(const nlohmann::json& object);

// Object members in the order a reader meets them. A parsed document holds each key once;
// other sources of members may repeat one, which fails with "duplicate field `{key}`".
using JsonMember = std::pair<std::string, nlohmann::json>;
Result<JobFile> read_job_file_members(std::span<const JsonMember> members);
Result<ConfirmPayload> read_confirm_payload_members(std::span<const JsonMember> members);

}  // namespace kel
