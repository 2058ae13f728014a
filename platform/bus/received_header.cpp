#include "platform/bus/received_header.h"

#include <cstring>
#include <functional>

#include "platform/bus/bus_wire.h"

namespace {

constexpr std::string_view kVersionLine = "NATS/1.0\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// The client trims with isspace in the C locale.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

std::optional<std::string_view> ReceivedHeaderBlock(const natsMsg* msg) {
  const char* subject = natsMsg_GetSubject(msg);
  const char* reply = natsMsg_GetReply(msg);
  const char* data = natsMsg_GetData(msg);
  if (subject == nullptr || data == nullptr) return std::nullopt;
  // Pointers into what should be one allocation are compared as numbers: should the layout
  // differ, the comparison still means something and the block is refused.
  const auto subjectAt = reinterpret_cast<std::uintptr_t>(subject);
  const auto dataAt = reinterpret_cast<std::uintptr_t>(data);
  if (dataAt <= subjectAt || dataAt - subjectAt > kMostScannedHeaderBytes + 1024) return std::nullopt;
  const char* before = subject;
  if (reply != nullptr) {
    const auto replyAt = reinterpret_cast<std::uintptr_t>(reply);
    if (replyAt <= subjectAt || replyAt >= dataAt) return std::nullopt;
    before = reply;
  }
  const std::size_t beforeRoom = dataAt - reinterpret_cast<std::uintptr_t>(before);
  const std::size_t beforeSize = strnlen(before, beforeRoom);
  if (beforeSize == beforeRoom) return std::nullopt;
  const char* start = before + beforeSize + 1;
  const std::size_t withNul = dataAt - reinterpret_cast<std::uintptr_t>(start);
  if (withNul < kVersionLine.size() + kLineEnd.size() + 1 || withNul > kMostScannedHeaderBytes + 1) {
    return std::nullopt;
  }
  const std::string_view block(start, withNul - 1);
  if (data[-1] != '\0' || block.find('\0') != std::string_view::npos) return std::nullopt;
  if (!block.starts_with("NATS/1.0") || !block.ends_with("\r\n\r\n")) return std::nullopt;
  return block;
}

HeaderScanResult ScanHeaderBlock(std::string_view block, std::string_view key) {
  constexpr HeaderScanResult kUnsure{HeaderScan::kUnsure, {}};
  // A status ("NATS/1.0 503") becomes headers of its own: the client's to read.
  if (!block.starts_with(kVersionLine)) return kUnsure;
  std::string_view rest = block.substr(kVersionLine.size());
  HeaderScanResult result{HeaderScan::kMissing, {}};
  for (;;) {
    if (rest == kLineEnd) return result;
    if (rest.empty() || IsSpace(rest.front())) return kUnsure;  // a folded line, or no end
    const std::size_t lineEnd = rest.find(kLineEnd);
    if (lineEnd == std::string_view::npos) return kUnsure;
    const std::string_view line = rest.substr(0, lineEnd);
    rest.remove_prefix(lineEnd + kLineEnd.size());
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return kUnsure;  // the client would look beyond the line
    std::size_t valueStart = colon + 1;
    while (valueStart < line.size() && IsSpace(line[valueStart])) ++valueStart;
    // An empty value makes the client look into the next line, or refuse the block.
    if (valueStart == line.size()) return kUnsure;
    std::size_t valueEnd = line.size();
    while (valueEnd > valueStart && IsSpace(line[valueEnd - 1])) --valueEnd;
    if (result.outcome == HeaderScan::kMissing && line.substr(0, colon) == key) {
      result = {HeaderScan::kFound, line.substr(valueStart, valueEnd - valueStart)};
    }
  }
}

std::uint32_t ReadSenderOfReceived(natsMsg* msg) {
  if (const std::optional<std::string_view> block = ReceivedHeaderBlock(msg)) {
    const HeaderScanResult scan = ScanHeaderBlock(*block, kSenderHeader);
    if (scan.outcome == HeaderScan::kMissing) return 0;
    if (scan.outcome == HeaderScan::kFound) return ParseDecimalU32(scan.value).value_or(0);
  }
  const char* senderText = nullptr;
  if (natsMsgHeader_Get(msg, kSenderHeader, &senderText) != NATS_OK || senderText == nullptr) return 0;
  return ParseDecimalU32(senderText).value_or(0);
}
