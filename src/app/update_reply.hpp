#pragma once
// The update service's reply: `Envelope` with its `EditionBody`, read strictly. A value of the
// wrong type, a repeated key, trailing data or nesting deeper than 128 levels makes the whole
// reply unreadable; nothing in it can crash the reader.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace kel {

struct EditionBody {
  std::string describe;
  std::string edition_url;
  std::int32_t edition_force = 0;
  std::int32_t edition_issue = 0;
  std::int64_t edition_number = 0;
  std::string edition_name;

  bool operator==(const EditionBody&) const = default;
};

struct Envelope {
  std::optional<std::int32_t> code;  // absent when missing or null
  std::string msg;
  EditionBody data;

  bool operator==(const Envelope&) const = default;
};

inline constexpr std::size_t kUpdateReplyMaxDepth = 128;

// The error text names what did not read; it is for diagnostics, not for the user.
Result<Envelope> parse_update_reply(std::string_view bytes);
// Both records read from a JSON object, or from an array holding the values in field order.
Result<Envelope> read_update_envelope(const nlohmann::json& value);
Result<EditionBody> read_edition_body(const nlohmann::json& value);

}  // namespace kel
