// The record file of the Tavelo side: one line per frame each way and per session start, as
// tavelo-sim --record writes it and --replay reads it.
//   {"t":"2026-12-24T06:40:01.605+00:00","mono_ns":81234567890123,"dir":"session","peer":"127.0.0.1:40312"}
//   {"t":"2026-12-24T06:40:01.606+00:00","mono_ns":81234568990123,"dir":"rx","frame_hex":"0391140031..."}
//   {"t":"2026-12-24T06:40:01.607+00:00","mono_ns":81234569990123,"dir":"tx","frame_hex":"0491080001000000"}
// t: the wall-clock time with the zone, for people; mono_ns: the monotonic clock in
// nanoseconds, which gives the timing a replay keeps (it may not go back from one line to the
// next); dir: "session" when the proxy's connection was accepted (peer: where it came from),
// "rx" for a frame from the proxy to Tavelo, "tx" for one from Tavelo to the proxy; frame_hex:
// the frame's bytes, two hex digits each. Pure functions: safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/common/record_line.h"

namespace tavelo_sim {

struct FrameRecord {
  enum class Kind { kSession, kRx, kTx };
  std::string time;
  std::int64_t monoNs = 0;
  Kind kind = Kind::kRx;
  std::string peer;                 // kSession only
  std::vector<std::uint8_t> frame;  // kRx and kTx only
};

// One line, with its '\n'.
std::string FrameRecordLine(const FrameRecord& record);

struct FrameRecordParse {
  std::optional<FrameRecord> record;
  std::string error;
};
FrameRecordParse ParseFrameRecordLine(std::string_view line);

using FrameRecordFileError = RecordFileError;
// Every line of the file (blank lines skipped); on the first bad line, its number and why. A
// last line cut short is left out, its number in *cutLine (if given).
std::optional<FrameRecordFileError> ReadFrameRecords(std::istream& in, std::vector<FrameRecord>& out,
                                                     std::optional<std::size_t>* cutLine = nullptr);

// A frame of a replay: sent offsetNs after the start of the session it is played in.
struct ReplayStep {
  std::int64_t offsetNs = 0;
  std::vector<std::uint8_t> frame;
};

// The tx frames of the first recorded session, each with its time after that session's
// start (the first line's time when the file has no session line). Frames of later sessions
// are left out: they answered another connection of the proxy. An offset beyond
// kLongestReplayOffsetNs is cut to it: a frame that far off is as good as never sent, and the
// time of its sending stays within what the clock holds.
inline constexpr std::int64_t kLongestReplayOffsetNs = 1'000'000'000'000'000'000;  // about 31 years
std::vector<ReplayStep> ReplayOfFirstSession(const std::vector<FrameRecord>& records);

}  // namespace tavelo_sim
