/*
 * Turns one router message into a line of JSON and back. Writing opens the line with
 * RecordLineOpening and adds subject, headers and payload; parsing lets ParseRecordLineStart read
 * the common fields, then checks the rest member by member and stops at the first fault with its
 * reason. ReadRouterRecords runs the parser over a whole stream through ReadRecordLines, which
 * also checks that the times do not go back.
 */
#include "tools/common/router_record.h"

#include "tools/common/json_reader.h"
#include "tools/common/record_line.h"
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
  // Unsigned, so that bytes from 0x80 up, such as those of UTF-8 text, compare as large values and
  // pass; as signed chars they would be negative and be refused.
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
  std::string line =
      RecordLineOpening(record.time, record.monoNs) + ",\"subject\":" + JsonString(record.subject) + ",\"headers\":{";
  bool first = true;
  for (const auto& [name, values] : record.headers) {
    if (!first) line += ',';
    first = false;
    line += JsonString(name) + ':';
    // One value goes out as a plain string, several as a list in their order: "A":"1" but
    // "A":["1","2"].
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
  RecordLineStartParse start = ParseRecordLineStart(line);
  if (!start.start) return Refuse(std::move(start.error));
  // Points into start, which therefore has to live until the last member is read; moving the time
  // out below leaves the json beside it whole.
  const JsonObject* object = &start.start->Object();

  RouterRecord record;
  record.time = std::move(start.start->time);
  record.monoNs = start.start->monoNs;

  const JsonValue* subject = FindMember(*object, "subject");
  if (subject == nullptr || subject->AsString() == nullptr) return Refuse("\"subject\" is missing or not a string");
  if (!IsSubject(*subject->AsString())) return Refuse("\"subject\" is empty or holds a blank or control byte");
  record.subject = *subject->AsString();

  // A line without headers is valid and gives a record with none, while subject and payload_hex
  // must be present.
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
        // An empty list lands here too: a name has to bring at least one value.
        return Refuse("header " + name + " is neither a string nor a list of strings");
      }
      for (const std::string& v : values) {
        if (!IsHeaderValue(v)) return Refuse("header " + name + " holds a control byte");
      }
      record.headers.emplace_back(name, std::move(values));
    }
  }

  std::string why;
  std::optional<std::vector<std::uint8_t>> payload = ReadHexMember(*object, "payload_hex", &why);
  if (!payload) return Refuse(std::move(why));
  record.payload = std::move(*payload);
  return RecordLineParse{std::move(record), {}};
}

std::optional<RecordFileError> ReadRouterRecords(std::istream& in, std::vector<RouterRecord>& out,
                                                 std::vector<std::size_t>* lineNumbers,
                                                 std::optional<std::size_t>* cutLine) {
  // Each record is appended to out as soon as it parses, so after an error out still holds the
  // ones before the bad line, which the caller must not use.
  return ReadRecordLines(in, ParseRouterRecordLine, out, lineNumbers, cutLine);
}
