/*
 * Writes the opening of a record line and reads such lines back. Parsing checks the two leading
 * members and keeps the whole object, from which ReadHexMember can then take byte strings by name.
 */
#include "tools/common/record_line.h"

#include <utility>

#include "tools/common/tool_text.h"

// The object is left open: the caller adds further members, each with its comma, and the closing
// brace.
std::string RecordLineOpening(std::string_view time, std::int64_t monoNs) {
  return "{\"t\":" + JsonString(time) + ",\"mono_ns\":" + std::to_string(monoNs);
}

RecordLineStartParse ParseRecordLineStart(std::string_view line) {
  JsonParse parsed = ParseJson(line);
  if (!parsed.value) return {std::nullopt, "not JSON: " + parsed.error};
  const JsonObject* object = parsed.value->AsObject();
  if (object == nullptr) return {std::nullopt, "not a JSON object"};
  RecordLineStart start;
  // "t" may be absent, but must be a string when present; "mono_ns" is required.
  if (const JsonValue* time = FindMember(*object, "t")) {
    if (time->AsString() == nullptr) return {std::nullopt, "\"t\" is not a string"};
    start.time = *time->AsString();
  }
  const JsonValue* mono = FindMember(*object, "mono_ns");
  if (mono == nullptr || mono->AsInteger() == nullptr) {
    return {std::nullopt, "\"mono_ns\" is missing or not an integer"};
  }
  start.monoNs = *mono->AsInteger();
  // Moved last, because object, time and mono all point into this value.
  start.json = std::move(*parsed.value);
  return {std::move(start), {}};
}

std::optional<std::vector<std::uint8_t>> ReadHexMember(const JsonObject& object, std::string_view name,
                                                       std::string* error) {
  const std::string quoted = "\"" + std::string(name) + "\"";
  const JsonValue* member = FindMember(object, name);
  if (member == nullptr || member->AsString() == nullptr) {
    *error = quoted + " is missing or not a string";
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(*member->AsString());
  // A blank or tab refuses the member whatever ParseHexBytes returned, so "0A 0B" is an error and
  // "0A0B" is the form to write.
  if (!bytes || member->AsString()->find_first_of(" \t") != std::string::npos) {
    *error = quoted + " is not pairs of hex digits";
    return std::nullopt;
  }
  return bytes;
}
