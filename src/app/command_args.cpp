/*
 * Reads JobFile and ConfirmPayload records from a JSON object, a span of key/value members, or an
 * array holding the fields in kJobFileOrder or kConfirmOrder. Object and member input go through
 * FieldReader, which maps each key to a field, skips unknown keys, rejects a repeated one and
 * stores the value with the matching set_field overload; finish then requires a JobFile's id, path
 * and rootDir. Array input calls set by position, without the duplicate check. Each read stops at
 * its first failure and returns it.
 */
#include "app/command_args.hpp"

#include <array>
#include <utility>

#include "app/json_read.hpp"

namespace kel {
namespace {

using nlohmann::json;

// These texts are passed to invalid_type and invalid_length, so they are what a failure names as
// the expected shape.
constexpr std::string_view kJobFileExpectation = "struct JobFile";
constexpr std::string_view kJobFileLength = "struct JobFile with 6 elements";
constexpr std::size_t kJobFileRequired = 3;  // id, path, rootDir
constexpr std::string_view kConfirmExpectation = "struct ConfirmPayload";
constexpr std::string_view kConfirmLength = "struct ConfirmPayload with 5 elements";
constexpr std::string_view kFewerElements = "fewer elements in array";

// The array element at index i fills kJobFileOrder[i], so [id, path, rootDir, size] sets size and
// leaves width and height as a default-constructed JobFile has them.
constexpr std::array<JobFileField, 6> kJobFileOrder = {JobFileField::Id,      JobFileField::Path,
                                                       JobFileField::RootDir, JobFileField::Size,
                                                       JobFileField::Width,   JobFileField::Height};
// ConfirmPayload arrays have no optional tail: all five positions must be present.
constexpr std::array<ConfirmPayloadField, 5> kConfirmOrder = {
    ConfirmPayloadField::Title, ConfirmPayloadField::Message, ConfirmPayloadField::Detail,
    ConfirmPayloadField::Type, ConfirmPayloadField::Buttons};

Failure duplicate_field(std::string_view key) {
  return fail("duplicate field `" + std::string(key) + "`");
}

template <class T>
Status assign(Result<T> read, T& field) {
  if (!read) return read.failure();
  field = std::move(read).value();
  return success();
}

// The reader for each field sets the accepted JSON kind: strings for id, path and rootDir,
// read_u64 for size, read_u32 for width and height.
Status set_field(JobFile& file, JobFileField field, const json& value) {
  switch (field) {
    case JobFileField::Id:
      return assign(read_string(value), file.id);
    case JobFileField::Path:
      return assign(read_string(value), file.path);
    case JobFileField::RootDir:
      return assign(read_string(value), file.rootDir);
    case JobFileField::Size:
      return assign(read_u64(value), file.size);
    case JobFileField::Width:
      return assign(read_u32(value), file.width);
    case JobFileField::Height:
      return assign(read_u32(value), file.height);
  }
  return success();
}

// Every confirm field is read through read_optional into an optional slot; buttons is the only
// list of strings.
Status set_field(ConfirmPayload& payload, ConfirmPayloadField field, const json& value) {
  const auto text = [&](std::optional<std::string>& slot) {
    return assign(read_optional<std::string>(value, read_string), slot);
  };
  switch (field) {
    case ConfirmPayloadField::Title:
      return text(payload.title);
    case ConfirmPayloadField::Message:
      return text(payload.message);
    case ConfirmPayloadField::Detail:
      return text(payload.detail);
    case ConfirmPayloadField::Type:
      return text(payload.type);
    case ConfirmPayloadField::Buttons:
      return assign(read_optional<std::vector<std::string>>(value, read_string_list),
                    payload.buttons);
  }
  return success();
}

// Takes a record's fields one at a time, remembering which were given: unknown keys are
// skipped, a field met twice fails.
template <class Record, class Field, std::size_t kFieldCount>
class FieldReader {
 public:
  // Marks and writes a field with no duplicate check; the array readers call it directly because
  // they visit each position once.
  Status set(Field field, const json& value) {
    seen_[static_cast<std::size_t>(field)] = true;
    return set_field(record_, field, value);
  }

  // An unknown key gives no field and succeeds, so a member such as "note" is ignored. A known key
  // already seen fails with duplicate_field before its value is read.
  Status member(std::string_view key, std::optional<Field> (*from_key)(std::string_view),
                const json& value) {
    const std::optional<Field> field = from_key(key);
    if (!field) return success();
    if (seen(*field)) return duplicate_field(key);
    return set(*field, value);
  }

  bool seen(Field field) const { return seen_[static_cast<std::size_t>(field)]; }
  Record take() && { return std::move(record_); }

 private:
  Record record_;
  // Value-initialised to all false; kFieldCount comes from the order arrays, 6 and 5, which match
  // the enumerator counts that index it.
  std::array<bool, kFieldCount> seen_{};
};

using JobFileReader = FieldReader<JobFile, JobFileField, kJobFileOrder.size()>;
using ConfirmReader = FieldReader<ConfirmPayload, ConfirmPayloadField, kConfirmOrder.size()>;

// Checks in the order id, path, rootDir, so members holding only rootDir report a missing id;
// size, width and height may be absent.
Result<JobFile> finish(JobFileReader&& reader) {
  if (!reader.seen(JobFileField::Id)) return missing_field("id");
  if (!reader.seen(JobFileField::Path)) return missing_field("path");
  if (!reader.seen(JobFileField::RootDir)) return missing_field("rootDir");
  return std::move(reader).take();
}

// Visits (key, value) members in the order given; the first failure ends the read.
template <class Reader, class Members, class FromKey>
Status read_members(Reader& reader, const Members& members, FromKey from_key) {
  for (const auto& [key, value] : members) {
    if (Status read = reader.member(key, from_key, value); !read) return read;
  }
  return success();
}

template <class Reader, class FromKey>
Status read_object(Reader& reader, const json& object, FromKey from_key) {
  // A parsed object is an ordered map: members come in byte order of their keys, so of
  // several faulty members the first in that order is reported, and before a missing field.
  for (const auto& item : object.items()) {
    if (Status read = reader.member(item.key(), from_key, item.value()); !read) return read;
  }
  return success();
}

}  // namespace

// Keys match exactly and case-sensitively, so "Path" or "rootdir" name no field and are skipped as
// unknown.
std::optional<JobFileField> job_file_field_from_key(std::string_view key) {
  if (key == "id") return JobFileField::Id;
  if (key == "path") return JobFileField::Path;
  if (key == "rootDir") return JobFileField::RootDir;
  if (key == "size") return JobFileField::Size;
  if (key == "width") return JobFileField::Width;
  if (key == "height") return JobFileField::Height;
  return std::nullopt;
}

std::optional<ConfirmPayloadField> confirm_payload_field_from_key(std::string_view key) {
  if (key == "title") return ConfirmPayloadField::Title;
  if (key == "message") return ConfirmPayloadField::Message;
  if (key == "detail") return ConfirmPayloadField::Detail;
  if (key == "type") return ConfirmPayloadField::Type;
  if (key == "buttons") return ConfirmPayloadField::Buttons;
  return std::nullopt;
}

Result<JobFile> read_job_file_fields(const json& object) {
  if (!object.is_object()) return invalid_type(object, kJobFileExpectation);
  JobFileReader reader;
  if (Status read = read_object(reader, object, job_file_field_from_key); !read) {
    return read.failure();
  }
  return finish(std::move(reader));
}

// No object check applies here. The duplicate check in FieldReader::member matters because a span
// may repeat a key.
Result<JobFile> read_job_file_members(std::span<const JsonMember> members) {
  JobFileReader reader;
  if (Status read = read_members(reader, members, job_file_field_from_key); !read) {
    return read.failure();
  }
  return finish(std::move(reader));
}

// Trace: an array of 2 fails at i = 2, since 2 < kJobFileRequired. An array of 3 stops at i = 3
// with id, path and rootDir set. An array of 7 reads all six elements first, so a bad element is
// reported before the length failure after the loop.
Result<JobFile> read_job_file(const json& value) {
  if (value.is_object()) return read_job_file_fields(value);
  if (!value.is_array()) return invalid_type(value, kJobFileExpectation);
  const std::size_t length = value.size();
  JobFileReader reader;
  for (std::size_t i = 0; i < kJobFileOrder.size(); ++i) {
    if (i >= length) {
      if (i < kJobFileRequired) return invalid_length(length, kJobFileLength);
      break;  // size, width and height may be left out at the end
    }
    if (Status read = reader.set(kJobFileOrder[i], value[i]); !read) return read.failure();
  }
  if (length > kJobFileOrder.size()) return invalid_length(length, kFewerElements);
  return std::move(reader).take();
}

// Each element may be an object or an array on its own. The first failing element ends the list,
// and an empty array gives an empty list.
Result<std::vector<JobFile>> read_job_file_list(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<JobFile> files;
  files.reserve(value.size());
  for (const json& element : value) {
    Result<JobFile> file = read_job_file(element);
    if (!file) return file.failure();
    files.push_back(std::move(file).value());
  }
  return files;
}

// There is no finish step because every field is optional, so {} gives a payload with all fields
// empty.
Result<ConfirmPayload> read_confirm_payload_fields(const json& object) {
  if (!object.is_object()) return invalid_type(object, kConfirmExpectation);
  ConfirmReader reader;
  if (Status read = read_object(reader, object, confirm_payload_field_from_key); !read) {
    return read.failure();
  }
  return std::move(reader).take();
}

Result<ConfirmPayload> read_confirm_payload_members(std::span<const JsonMember> members) {
  ConfirmReader reader;
  if (Status read = read_members(reader, members, confirm_payload_field_from_key); !read) {
    return read.failure();
  }
  return std::move(reader).take();
}

// An array of four fails at i = 4 after reading its first four elements; an array of six fails
// only after all five fields are read.
Result<ConfirmPayload> read_confirm_payload(const json& value) {
  if (value.is_object()) return read_confirm_payload_fields(value);
  if (!value.is_array()) return invalid_type(value, kConfirmExpectation);
  const std::size_t length = value.size();
  ConfirmReader reader;
  for (std::size_t i = 0; i < kConfirmOrder.size(); ++i) {
    if (i >= length) return invalid_length(length, kConfirmLength);
    if (Status read = reader.set(kConfirmOrder[i], value[i]); !read) return read.failure();
  }
  if (length > kConfirmOrder.size()) return invalid_length(length, kFewerElements);
  return std::move(reader).take();
}

}  // namespace kel
