// What the tools' record files share, the bus side's (router_record.h) and the Tavelo side's
// (tools/tavelo_sim/frame_record.h): one JSON object a line that opens with "t", the
// wall-clock time with its zone for people (it may be absent when read), and "mono_ns", the
// monotonic clock in nanoseconds that gives a replay its timing and may not go back from one
// line to the next; bytes as hex text; and a file read line by line, blank lines skipped,
// refused at its first bad line by that line's number, but for a last line cut short. Pure functions: safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/json_reader.h"
#include "tools/common/record_line_reader.h"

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

// A source of lines as CRecordLineReader gives them (Next(&line) -> its Result).
using RecordLineResult = CRecordLineReader::Result;

// An istream as such a source, the whole stream, lines of any length.
class CIstreamRecordLines {
 public:
  explicit CIstreamRecordLines(std::istream& in) : m_in(in) {}
  RecordLineResult Next(std::string* line) {
    if (!std::getline(m_in, *line)) return m_in.bad() ? RecordLineResult::kReadError : RecordLineResult::kEnd;
    return m_in.eof() ? RecordLineResult::kLastCut : RecordLineResult::kLine;
  }

 private:
  std::istream& m_in;
};

struct RecordScan {
  std::optional<RecordFileError> error;  // the first bad line: nothing of the file may be used
  std::optional<std::size_t> cutLine;    // the last line, cut short and left out
};

// Every line of a source that is not blank, through parseLine (a line to a result with
// .record, an optional record with a monoNs, and .error), to onRecord(record, lineNumber),
// which may refuse it by returning a reason. A last line without its '\n' that does not
// parse is a recording cut short (a full disk, a recorder killed mid-line): it is left out
// and named in .cutLine, and the lines before it stand. Any other bad line is .error.
template <typename Source, typename ParseLine, typename OnRecord>
RecordScan ScanRecordLines(Source& source, ParseLine parseLine, OnRecord onRecord) {
  RecordScan scan;
  std::string line;
  std::size_t number = 0;
  std::optional<std::int64_t> previousMono;
  for (;;) {
    const RecordLineResult next = source.Next(&line);
    if (next == RecordLineResult::kEnd) break;
    ++number;
    if (next == RecordLineResult::kReadError) {
      scan.error = RecordFileError{number, "the file could not be read"};
      break;
    }
    if (next == RecordLineResult::kTooLong) {
      scan.error = RecordFileError{number, "the line is longer than any message the bus takes"};
      break;
    }
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    auto parsed = parseLine(line);
    if (!parsed.record) {
      if (next == RecordLineResult::kLastCut) {
        scan.cutLine = number;
      } else {
        scan.error = RecordFileError{number, parsed.error};
      }
      break;
    }
    if (previousMono && parsed.record->monoNs < *previousMono) {
      scan.error = RecordFileError{number, "\"mono_ns\" goes back from the line before"};
      break;
    }
    previousMono = parsed.record->monoNs;
    if (std::optional<std::string> refused = onRecord(std::move(*parsed.record), number)) {
      scan.error = RecordFileError{number, std::move(*refused)};
      break;
    }
  }
  return scan;
}

// Every line of in (ScanRecordLines) into out. lineNumbers (if given) gets the line number of
// each record read, cutLine (if given) the number of a cut last line that was left out.
template <typename ParseLine, typename Record>
std::optional<RecordFileError> ReadRecordLines(std::istream& in, ParseLine parseLine, std::vector<Record>& out,
                                               std::vector<std::size_t>* lineNumbers = nullptr,
                                               std::optional<std::size_t>* cutLine = nullptr) {
  CIstreamRecordLines source(in);
  RecordScan scan = ScanRecordLines(source, parseLine, [&](Record record, std::size_t number) {
    out.push_back(std::move(record));
    if (lineNumbers != nullptr) lineNumbers->push_back(number);
    return std::optional<std::string>();
  });
  if (cutLine != nullptr) *cutLine = scan.cutLine;
  return scan.error;
}
