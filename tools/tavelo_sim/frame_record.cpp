/*
 * Converts frame records to and from JSON lines, and turns a recorded file into a timed list of
 * sends. FrameRecordLine and ParseFrameRecordLine are a pair: a member added to one needs its
 * counterpart in the other. ReadFrameRecords runs the parser over a stream, and
 * ReplayOfFirstSession picks the frames to send from its result.
 */
#include "tools/tavelo_sim/frame_record.h"

#include <algorithm>

#include "tools/common/json_reader.h"
#include "tools/common/record_line.h"
#include "tools/common/tool_text.h"

namespace tavelo_sim {
namespace {

const char* KindText(FrameRecord::Kind kind) {
  switch (kind) {
    case FrameRecord::Kind::kSession: return "session";
    case FrameRecord::Kind::kRx: return "rx";
    case FrameRecord::Kind::kTx: return "tx";
  }
  return "?";
}

FrameRecordParse Refuse(std::string why) { return FrameRecordParse{std::nullopt, std::move(why)}; }

}  // namespace

std::string FrameRecordLine(const FrameRecord& record) {
  std::string line = RecordLineOpening(record.time, record.monoNs) + ",\"dir\":\"" + KindText(record.kind) + "\"";
  if (record.kind == FrameRecord::Kind::kSession) {
    // The peer is free text and goes through JsonString; hex digits need no escaping, so the frame
    // is quoted directly.
    line += ",\"peer\":" + JsonString(record.peer);
  } else {
    line += ",\"frame_hex\":\"" + HexText(record.frame.data(), record.frame.size()) + "\"";
  }
  line += "}\n";
  return line;
}

FrameRecordParse ParseFrameRecordLine(std::string_view line) {
  RecordLineStartParse start = ParseRecordLineStart(line);
  if (!start.start) return Refuse(std::move(start.error));
  // Points into `start`, which therefore has to stay alive until the last FindMember below; moving
  // the time out does not touch it.
  const JsonObject* object = &start.start->Object();
  FrameRecord record;
  record.time = std::move(start.start->time);
  record.monoNs = start.start->monoNs;
  const JsonValue* dir = FindMember(*object, "dir");
  const std::string* dirText = dir != nullptr ? dir->AsString() : nullptr;
  if (dirText == nullptr) return Refuse("\"dir\" is missing or not a string");
  if (*dirText == "session") {
    record.kind = FrameRecord::Kind::kSession;
    // A missing or non-string peer leaves the field empty and the line is still accepted, whereas
    // a bad frame_hex refuses the line.
    if (const JsonValue* peer = FindMember(*object, "peer"); peer != nullptr && peer->AsString() != nullptr) {
      record.peer = *peer->AsString();
    }
    return FrameRecordParse{std::move(record), {}};
  }
  if (*dirText == "rx") {
    record.kind = FrameRecord::Kind::kRx;
  } else if (*dirText == "tx") {
    record.kind = FrameRecord::Kind::kTx;
  } else {
    return Refuse("\"dir\" is none of session, rx, tx");
  }
  std::string why;
  std::optional<std::vector<std::uint8_t>> bytes = ReadHexMember(*object, "frame_hex", &why);
  if (!bytes) return Refuse(std::move(why));
  if (bytes->empty()) return Refuse("\"frame_hex\" is empty");
  record.frame = std::move(*bytes);
  return FrameRecordParse{std::move(record), {}};
}

std::optional<FrameRecordFileError> ReadFrameRecords(std::istream& in, std::vector<FrameRecord>& out,
                                                     std::optional<std::size_t>* cutLine) {
  return ReadRecordLines(in, ParseFrameRecordLine, out, nullptr, cutLine);
}

std::vector<ReplayStep> ReplayOfFirstSession(const std::vector<FrameRecord>& records) {
  std::vector<ReplayStep> steps;
  if (records.empty()) return steps;
  // Stands when the file has no session line; a session line replaces it with its own time.
  std::int64_t start = records.front().monoNs;
  bool inSession = false;
  for (const FrameRecord& r : records) {
    if (r.kind == FrameRecord::Kind::kSession) {
      // A second session line ends the replay, whatever follows it.
      if (inSession) break;
      inSession = true;
      start = r.monoNs;
      continue;
    }
    if (r.kind != FrameRecord::Kind::kTx) continue;
    // The reader keeps mono_ns from going back, so the difference fits unsigned, even between
    // the extremes of the signed range.
    const std::uint64_t offset = r.monoNs < start ? 0
                                                  : static_cast<std::uint64_t>(r.monoNs) - static_cast<std::uint64_t>(start);
    // With a start of 1000 and a tx frame at 1500 the step gets offset 500. The cut is made while
    // the value is unsigned: a difference above the signed maximum would turn negative if it were
    // cast first.
    steps.push_back({static_cast<std::int64_t>(std::min<std::uint64_t>(offset, kLongestReplayOffsetNs)), r.frame});
  }
  return steps;
}

}  // namespace tavelo_sim
