// The record file of the bus side: one router message a line, as router-tap --record writes
// it and router-send --replay reads it.
//   {"t":"2026-12-24T06:40:01.605+00:00","mono_ns":81234567890123,"subject":"corvale.router.6123",
//    "headers":{"Corvale-Sender":"7","Corvale-Call":"submit"},"payload_hex":"23610400"}
// t: when the recorder got the message (local time with its zone), for people; mono_ns: the
// recorder's monotonic clock in nanoseconds, which gives the spacing a replay keeps (it may
// not go back from one line to the next); subject: as received; headers: name -> value, or
// name -> [values] for a name that the message gives more than once; payload_hex: the
// message bytes, two upper-case hex digits each (lower case is read too). Pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/common/record_line.h"

struct RouterRecord {
  std::string time;
  std::int64_t monoNs = 0;
  std::string subject;
  // In the order the client listed them (NATS keeps no order between names); the values of
  // one name in their order.
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  std::vector<std::uint8_t> payload;
};

// One line, with its '\n'.
std::string RouterRecordLine(const RouterRecord& record);

struct RecordLineParse {
  std::optional<RouterRecord> record;
  std::string error;  // when record is empty
};
// One line without its '\n'.
RecordLineParse ParseRouterRecordLine(std::string_view line);

// Every line of the file; blank lines are skipped. On the first bad line, its number and why.
// lineNumbers (if given) gets the line number of each record read; a last line cut short is
// left out, its number in *cutLine (if given).
std::optional<RecordFileError> ReadRouterRecords(std::istream& in, std::vector<RouterRecord>& out,
                                                 std::vector<std::size_t>* lineNumbers = nullptr,
                                                 std::optional<std::size_t>* cutLine = nullptr);
