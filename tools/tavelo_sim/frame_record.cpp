#include "tools/tavelo_sim/frame_record.h"

#include <algorithm>

#include "tools/common/json_reader.h"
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
  std::string line = "{\"t\":" + JsonString(record.time) + ",\"mono_ns\":" + std::to_string(record.monoNs) +
                     ",\"dir\":\"" + KindText(record.kind) + "\"";
  if (record.kind == FrameRecord::Kind::kSession) {
    line += ",\"peer\":" + JsonString(record.peer);
  } else {
    line += ",\"frame_hex\":\"" + HexText(record.frame.data(), record.frame.size()) + "\"";
  }
  line += "}\n";
  return line;
}

FrameRecordParse ParseFrameRecordLine(std::string_view line) {
  JsonParse parsed = ParseJson(line);
  if (!parsed.value) return Refuse("not JSON: " + parsed.error);
  const JsonObject* object = parsed.value->AsObject();
  if (object == nullptr) return Refuse("not a JSON object");
  FrameRecord record;
  if (const JsonValue* time = FindMember(*object, "t")) {
    if (time->AsString() == nullptr) return Refuse("\"t\" is not a string");
    record.time = *time->AsString();
  }
  const JsonValue* mono = FindMember(*object, "mono_ns");
  if (mono == nullptr || mono->AsInteger() == nullptr) return Refuse("\"mono_ns\" is missing or not an integer");
  record.monoNs = *mono->AsInteger();
  const JsonValue* dir = FindMember(*object, "dir");
  const std::string* dirText = dir != nullptr ? dir->AsString() : nullptr;
  if (dirText == nullptr) return Refuse("\"dir\" is missing or not a string");
  if (*dirText == "session") {
    record.kind = FrameRecord::Kind::kSession;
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
  const JsonValue* hex = FindMember(*object, "frame_hex");
  if (hex == nullptr || hex->AsString() == nullptr) return Refuse("\"frame_hex\" is missing or not a string");
  std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(*hex->AsString());
  if (!bytes || hex->AsString()->find_first_of(" \t") != std::string::npos) {
    return Refuse("\"frame_hex\" is not pairs of hex digits");
  }
  if (bytes->empty()) return Refuse("\"frame_hex\" is empty");
  record.frame = std::move(*bytes);
  return FrameRecordParse{std::move(record), {}};
}

std::optional<FrameRecordFileError> ReadFrameRecords(std::istream& in, std::vector<FrameRecord>& out) {
  std::string line;
  std::size_t number = 0;
  std::optional<std::int64_t> previousMono;
  while (std::getline(in, line)) {
    ++number;
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    FrameRecordParse parsed = ParseFrameRecordLine(line);
    if (!parsed.record) return FrameRecordFileError{number, parsed.error};
    if (previousMono && parsed.record->monoNs < *previousMono) {
      return FrameRecordFileError{number, "\"mono_ns\" goes back from the line before"};
    }
    previousMono = parsed.record->monoNs;
    out.push_back(std::move(*parsed.record));
  }
  if (in.bad()) return FrameRecordFileError{number + 1, "the file could not be read"};
  return std::nullopt;
}

std::vector<ReplayStep> ReplayOfFirstSession(const std::vector<FrameRecord>& records) {
  std::vector<ReplayStep> steps;
  if (records.empty()) return steps;
  std::int64_t start = records.front().monoNs;
  bool inSession = false;
  for (const FrameRecord& r : records) {
    if (r.kind == FrameRecord::Kind::kSession) {
      if (inSession) break;
      inSession = true;
      start = r.monoNs;
      continue;
    }
    if (r.kind == FrameRecord::Kind::kTx) steps.push_back({std::max<std::int64_t>(0, r.monoNs - start), r.frame});
  }
  return steps;
}

}  // namespace tavelo_sim
