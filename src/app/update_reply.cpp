/*
 * Reads the update service's JSON reply into an Envelope in two passes. First a SAX pass with
 * ShapeCheck rejects repeated keys, excessive nesting and malformed or trailing text. Then the
 * text is parsed into a document and mapped field by field. read_record accepts each record as an
 * object or a positional array, passing each field index to read_body_field or
 * read_envelope_field. Their integer and text readers produce messages naming the field and the
 * expected type, and each one returns a Failure rather than a partly filled record.
 */
#include "app/update_reply.hpp"

#include <array>
#include <limits>
#include <set>
#include <vector>

#include "app/json_text.hpp"

namespace kel {
namespace {

using nlohmann::json;

// Walks the text once before it is built into a document: the document keeps only the last of
// a repeated key, and building deeply nested input would be wasted work.
class ShapeCheck final : public nlohmann::json_sax<json> {
 public:
  const std::string& problem() const { return problem_; }

  // Scalar values need no check; returning true lets the SAX pass continue.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  // Each container gets its own key set, so one name may appear in sibling or nested objects.
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    keys_.emplace_back();
    return true;
  }
  bool key(string_t& name) override {
    // A failed insert means this object already has the name. For example, {"a":1,"a":2} stops
    // with duplicate field `a`.
    if (!keys_.back().insert(name).second) {
      problem_ = "duplicate field `" + name + "`";
      return false;
    }
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  // Arrays push an unused set as well, so end_array and end_object pop symmetrically.
  bool start_array(std::size_t) override {
    if (!enter()) return false;
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    --depth_;
    return true;
  }
  // A callback returning false makes sax_parse return false. The library's own syntax errors
  // arrive here and leave their text in problem_.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    problem_ = e.what();
    return false;
  }

 private:
  bool enter() {
    // Objects and arrays both count, and the depth falls again at each end. Only nesting matters:
    // the 129th nested container fails, however many siblings come before it.
    if (++depth_ > kUpdateReplyMaxDepth) {
      problem_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::vector<std::set<std::string>> keys_;
  std::string problem_;
};

std::string type_name(const json& value) {
  // Floats are told apart, and signed and unsigned are merged, because the library names every
  // number just "number".
  if (value.is_number_float()) return "floating point";
  if (value.is_number_unsigned() || value.is_number_integer()) return "integer";
  return value.type_name();
}

Failure wrong_type(const json& value, std::string_view field, std::string_view expected) {
  return fail("invalid type: " + type_name(value) + ", expected " + std::string(expected) +
              " at `" + std::string(field) + "`");
}

template <class Int>
Result<Int> read_integer(const json& value, std::string_view field, std::string_view expected) {
  // The library stores non-negative integers as unsigned, so only the upper bound is checked, in
  // 64-bit unsigned. For example, 3000000000 fails for i32.
  if (value.is_number_unsigned()) {
    const auto number = value.get<json::number_unsigned_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
      return fail("invalid value: integer " + std::to_string(number) + " out of range for " +
                  std::string(expected) + " at `" + std::string(field) + "`");
    }
    return static_cast<Int>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<json::number_integer_t>();
    // Negative values are checked against both bounds. For example, -3000000000 fails for i32,
    // while a float such as 1.0 falls through to wrong_type.
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max()) {
      return fail("invalid value: integer " + std::to_string(number) + " out of range for " +
                  std::string(expected) + " at `" + std::string(field) + "`");
    }
    return static_cast<Int>(number);
  }
  return wrong_type(value, field, expected);
}

Result<std::string> read_text(const json& value, std::string_view field) {
  if (!value.is_string()) return wrong_type(value, field, "a string");
  return value.get<std::string>();
}

// Reads one field into `target`; false with `error` set when it does not read.
template <class T, class Reader>
bool read_into(T& target, Reader&& reader, std::string& error) {
  auto result = reader();
  if (!result) {
    error = result.error();
    return false;
  }
  // Assigned only on success; a failed read leaves target as it was.
  target = std::move(result).value();
  return true;
}

// Order matters: it is the positional order of the array form and the index the field readers
// switch on.
constexpr std::array<std::string_view, 6> kBodyFields = {
    "describe", "edition_url", "edition_force", "edition_issue", "edition_number", "edition_name"};
constexpr std::array<std::string_view, 3> kEnvelopeFields = {"code", "msg", "data"};

bool read_body_field(EditionBody& body, std::size_t index, const json& value, std::string& error) {
  const std::string_view field = kBodyFields[index];
  // index comes from read_record and stays below N, so default covers index 5, edition_name.
  switch (index) {
    case 0:
      return read_into(
          body.describe, [&] { return read_text(value, field); }, error);
    case 1:
      return read_into(
          body.edition_url, [&] { return read_text(value, field); }, error);
    case 2:
      return read_into(
          body.edition_force, [&] { return read_integer<std::int32_t>(value, field, "i32"); },
          error);
    case 3:
      return read_into(
          body.edition_issue, [&] { return read_integer<std::int32_t>(value, field, "i32"); },
          error);
    case 4:
      return read_into(
          body.edition_number, [&] { return read_integer<std::int64_t>(value, field, "i64"); },
          error);
    default:
      return read_into(
          body.edition_name, [&] { return read_text(value, field); }, error);
  }
}

bool read_envelope_field(Envelope& envelope, std::size_t index, const json& value,
                         std::string& error) {
  switch (index) {
    case 0:
      // An explicit null makes code absent, as a missing field does. An absent code compares
      // unequal to 0, which build_update_info treats as a service error.
      if (value.is_null()) {
        envelope.code.reset();
        return true;
      }
      return read_into(
          envelope.code, [&] { return read_integer<std::int32_t>(value, "code", "i32"); }, error);
    case 1:
      return read_into(
          envelope.msg, [&] { return read_text(value, "msg"); }, error);
    default:
      // data is read by the same record reader, so it may also be an object or an array.
      return read_into(
          envelope.data, [&] { return read_edition_body(value); }, error);
  }
}

// A record given as an object (named fields, others ignored) or as an array (fields in order,
// missing trailing ones at their defaults).
template <class Record, std::size_t N, class FieldReader>
Result<Record> read_record(const json& value, const std::array<std::string_view, N>& fields,
                           std::string_view record_name, FieldReader&& read_field) {
  Record record;
  std::string error;
  if (value.is_object()) {
    // Keys not in fields are skipped, and fields not present keep their defaults. Repeated keys
    // cannot reach here, because ShapeCheck has already rejected them.
    for (const auto& [key, member] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (key == fields[i]) {
          if (!read_field(record, i, member, error)) return fail(error);
          break;
        }
      }
    }
    return record;
  }
  if (value.is_array()) {
    // More elements than fields is an error; fewer leave the trailing fields at their defaults.
    // For example, a 4-element EditionBody array fills describe through edition_issue.
    if (value.size() > N) {
      return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                  std::string(record_name) + " with " + std::to_string(N) + " elements");
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (!read_field(record, i, value[i], error)) return fail(error);
    }
    return record;
  }
  return fail("invalid type: " + type_name(value) + ", expected struct " +
              std::string(record_name));
}

}  // namespace

Result<EditionBody> read_edition_body(const json& value) {
  return read_record<EditionBody>(value, kBodyFields, "EditionBody", read_body_field);
}

Result<Envelope> read_update_envelope(const json& value) {
  return read_record<Envelope>(value, kEnvelopeFields, "Envelope", read_envelope_field);
}

Result<Envelope> parse_update_reply(std::string_view bytes) {
  if (holds_zero_byte(bytes)) return fail("zero byte in the reply");
  const char* first = bytes.data();
  const char* last = bytes.data() + bytes.size();
  ShapeCheck check;
  // strict true rejects data after the value, and comments are not allowed.
  if (!json::sax_parse(first, last, &check, json::input_format_t::json, true, false)) {
    // An empty problem means the pass failed without a callback naming a reason, so a generic text
    // stands in.
    return fail(check.problem().empty() ? "unreadable reply" : check.problem());
  }
  // With allow_exceptions false, a failed parse returns a discarded value instead of throwing.
  json document = json::parse(first, last, nullptr, false, false);
  if (document.is_discarded()) return fail("unreadable reply");
  return read_update_envelope(document);
}

}  // namespace kel
