#include "tools/common/router_record.h"

#include "tools/common/json_reader.h"
#include "tools/common/tool_text.h"

namespace {

// NATS takes a header name of visible ASCII without ':', and a value without CR or LF (which
// would end the header early).
bool IsHeaderName(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c >= 0x7F || c == ':') return false;
  }
  return true;
}

bool IsHeaderValue(std::string_view value) {
  for (unsigned char c : value) {
    if (c < 0x20 && c != '\t') return false;
    if (c == 0x7F) return false;
  }
  return true;
}

// A subject the server takes: not empty, no blanks or control bytes.
bool IsSubject(std::string_view subject) {
  if (subject.empty()) return false;
  for (unsigned char c : subject) {
    if (c <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

RecordLineParse Refuse(std::string why) { return RecordLineParse{std::nullopt, std::move(why)}; }

}  // namespace

std::string RouterRecordLine(const RouterRecord& record) {
  std::string line = "{\"t\":" + JsonString(record.time) + ",\"mono_ns\":" + std::to_string(record.monoNs) +
                     ",\"subject\":" + JsonString(record.subject) + ",\"headers\":{";
  bool first = true;
  for (const auto& [name, values] : record.headers) {
    if (!first) line += ',';
    first = false;
    line += JsonString(name) + ':';
    if (values.size() == 1) {
      line += JsonString(values.front());
    } else {
      line += '[';
      for (std::size_t i = 0; i < values.size(); ++i) line += (i == 0 ? "" : ",") + JsonString(values[i]);
      line += ']';
    }
  }
  line += "},\"payload_hex\":\"" + HexText(record.payload.data(), record.payload.size()) + "\"}\n";
  return line;
}

RecordLineParse ParseRouterRecordLine(std::string_view line) {
  JsonParse parsed = ParseJson(line);
  if (!parsed.value) return Refuse("not JSON: " + parsed.error);
  const JsonObject* object = parsed.value->AsObject();
  if (object == nullptr) return Refuse("not a JSON object");

  RouterRecord record;
  const JsonValue* time = FindMember(*object, "t");
  if (time != nullptr) {
    if (time->AsString() == nullptr) return Refuse("\"t\" is not a string");
    record.time = *time->AsString();
  }
  const JsonValue* mono = FindMember(*object, "mono_ns");
  if (mono == nullptr || mono->AsInteger() == nullptr) return Refuse("\"mono_ns\" is missing or not an integer");
  record.monoNs = *mono->AsInteger();

  const JsonValue* subject = FindMember(*object, "subject");
  if (subject == nullptr || subject->AsString() == nullptr) return Refuse("\"subject\" is missing or not a string");
  if (!IsSubject(*subject->AsString())) return Refuse("\"subject\" is empty or holds a blank or control byte");
  record.subject = *subject->AsString();

  if (const JsonValue* headers = FindMember(*object, "headers")) {
    if (headers->AsObject() == nullptr) return Refuse("\"headers\" is not an object");
    for (const auto& [name, value] : *headers->AsObject()) {
      if (!IsHeaderName(name)) return Refuse("header name " + JsonString(name) + " is not a header name");
      std::vector<std::string> values;
      if (const std::string* one = value.AsString()) {
        values.push_back(*one);
      } else if (const JsonArray* several = value.AsArray(); several != nullptr && !several->empty()) {
        for (const JsonValue& v : *several) {
          if (v.AsString() == nullptr) return Refuse("header " + name + " holds a value that is not a string");
          values.push_back(*v.AsString());
        }
      } else {
        return Refuse("header " + name + " is neither a string nor a list of strings");
      }
      for (const std::string& v : values) {
        if (!IsHeaderValue(v)) return Refuse("header " + name + " holds a control byte");
      }
      record.headers.emplace_back(name, std::move(values));
    }
  }

  const JsonValue* payload = FindMember(*object, "payload_hex");
  if (payload == nullptr || payload->AsString() == nullptr) return Refuse("\"payload_hex\" is missing or not a string");
  std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(*payload->AsString());
  if (!bytes || payload->AsString()->find_first_of(" \t") != std::string::npos) {
    return Refuse("\"payload_hex\" is not pairs of hex digits");
  }
  record.payload = std::move(*bytes);
  return RecordLineParse{std::move(record), {}};
}

std::optional<RecordFileError> ReadRouterRecords(std::istream& in, std::vector<RouterRecord>& out,
                                                 std::vector<std::size_t>* lineNumbers) {
  std::string line;
  std::size_t number = 0;
  std::optional<std::int64_t> previousMono;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    RecordLineParse parsed = ParseRouterRecordLine(line);
    if (!parsed.record) return RecordFileError{number, parsed.error};
    if (previousMono && parsed.record->monoNs < *previousMono) {
      return RecordFileError{number, "\"mono_ns\" goes back from the line before"};
    }
    previousMono = parsed.record->monoNs;
    out.push_back(std::move(*parsed.record));
    if (lineNumbers != nullptr) lineNumbers->push_back(number);
  }
  if (in.bad()) return RecordFileError{number + 1, "the file could not be read"};
  return std::nullopt;
}
