// What the tools' record files share, the bus side's (router_record.h) and the Tavelo side's
// (tools/tavelo_sim/frame_record.h): one JSON object a line that opens with "t", the
// wall-clock time with its zone for people (it may be absent when read), and "mono_ns", the
// monotonic clock in nanoseconds that gives a replay its timing and may not go back from one
// line to the next; bytes as hex text; and a file read line by line, blank lines skipped,
// refused at its first bad line by that line's number. Pure functions: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/json_reader.h"

// A line's opening, {"t":<time>,"mono_ns":<monoNs>, to which the caller adds its own fields
// and the closing "}\n".
std::string RecordLineOpening(std::string_view time, std::int64_t monoNs);

// A line that is a JSON object, with its common fields read.
struct RecordLineStart {
  JsonValue json;  // an object
  std::string time;
  std::int64_t monoNs = 0;

  const JsonObject& Object() const { return *json.AsObject(); }
};

struct RecordLineStartParse {
  std::optional<RecordLineStart> start;
  std::string error;  // when start is empty
};

// One line without its '\n'.
RecordLineStartParse ParseRecordLineStart(std::string_view line);

// The bytes of the member name given as hex text; nullopt and *error when the member is
// missing, no string, or no pairs of hex digits.
std::optional<std::vector<std::uint8_t>> ReadHexMember(const JsonObject& object, std::string_view name,
                                                       std::string* error);

struct RecordFileError {
  std::size_t line = 0;  // 1-based
  std::string reason;
};

// Every line of in that is not blank, through parseLine (a line to a result with .record, an
// optional record with a monoNs, and .error), into out. lineNumbers (if given) gets the line
// number of each record read.
template <typename ParseLine, typename Record>
std::optional<RecordFileError> ReadRecordLines(std::istream& in, ParseLine parseLine, std::vector<Record>& out,
                                               std::vector<std::size_t>* lineNumbers = nullptr) {
  std::string line;
  std::size_t number = 0;
  std::optional<std::int64_t> previousMono;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parseLine(line);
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
