// router-tap: prints every message under corvale.router. on the bus, one line each (see
// tap_format.h for the lines and --help for the options), and with --record writes each one
// whole to a record file (router_record.h) that router-send --replay plays again.
// "router-tap: listening on URL" goes to stderr once subscribed.
//
// Threads: main waits for the end; the NATS delivery thread runs OnRouterMessage, one message
// at a time, and is the only writer of stdout and of the record file.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/bus_wire.h"
#include "tools/common/bus_subscriber.h"
#include "tools/common/record_file.h"
#include "tools/common/router_record.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"
#include "tools/router_tap/tap_format.h"
#include "wire/message_catalog.h"


namespace {

constexpr const char* kTool = "router-tap";
// A record that lost a line.
constexpr int kExitRuntimeError = 1;
// Every subject below the router's prefix, also those of more than one token.
constexpr const char* kEveryRouterSubject = "corvale.router.>";

constexpr const char* kUsageHead =
    "Usage: router-tap [OPTION]...\n"
    "Prints every message under corvale.router. on the bus, one line each: time (RFC 3339,\n"
    "with the zone offset), ID, name, sender, call, length, bytes in hex. A subject that is no\n"
    "message ID is shown too, as id=? subject=... (not a message ID).\n"
    "\n"
    "Options:\n";
constexpr const char* kUsageOwn =
    "      --json            one JSON object per line\n"
    "      --id=ID           only messages with this ID (hex: 6123, 0x6123) or pattern\n"
    "                        ('61*', '*23', '6?2?'); may be given several times\n"
    "      --max-bytes=N     show at most N bytes of each message in hex, and how many were\n"
    "                        left out (default 64; 0 shows them all)\n"
    "      --count=N         end after N messages\n"
    "      --record=FILE     also write every message whole to FILE, one JSON object a\n"
    "                        line (time, subject, headers, payload), for router-send --replay\n";
constexpr const char* kUsageTail =
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Messages that arrive faster than the tap writes them wait in the client's queue for the\n"
    "tap, up to --pending-messages and --pending-bytes; beyond those the client drops them,\n"
    "and the tap says on standard error how many and when.\n"
    "\n"
    "Exit status: 0 after --count messages or on SIGINT or SIGTERM, 1 when the bus cannot be\n"
    "reached or a line of the record file cannot be written (the file then ends at its last\n"
    "whole line), 2 for bad arguments or a record file that cannot be created, 3 when\n"
    "messages were dropped or the tap ended before --count messages.\n";

// The help is in three pieces because the text on the pending limits comes from PendingLimitsHelp
// and belongs between the tool's own options and the common ones.
std::string Usage() {
  return std::string(kUsageHead) + kUsageOwn + PendingLimitsHelp() + kUsageTail;
}

enum OptionKey { kJson = kFirstToolOptionKey, kCount, kId, kMaxBytes, kRecord, kPendingMessages, kPendingBytes };
// Only --json is a plain flag; the others take a value. The names of the last two come from shared
// constants, not from literals here.
const ToolOption kOptions[] = {
    {"json", false, kJson},
    {"count", true, kCount},
    {"id", true, kId},
    {"max-bytes", true, kMaxBytes},
    {"record", true, kRecord},
    {kPendingMessagesOption, true, kPendingMessages},
    {kPendingBytesOption, true, kPendingBytes},
};

// Shared by main and the delivery thread. main fills in the options and opens the record before it
// subscribes and leaves them alone afterwards, so they need no lock. The atomics carry results
// from the delivery thread back to main.
struct TapState {
  bool json = false;
  std::uint64_t limit = 0;  // 0: no limit
  std::size_t maxBytes = kDefaultTapMaxBytes;
  std::vector<std::string> idPatterns;
  CRecordFile record;
  // Counts messages that were printed, and only under --count; without a limit it stays 0.
  std::atomic<std::uint64_t> seen{0};
  std::atomic<bool> recordFailed{false};
  // What the client had dropped when the count was reached: the messages lost among those
  // counted (later drops are of messages the tap would not have taken).
  std::atomic<std::int64_t> droppedAtCount{0};
};

// The view points into the message's own memory and is valid only while the message lives. A
// missing header gives an empty view.
std::string_view Header(natsMsg* msg, const char* name) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, name, &value) != NATS_OK || value == nullptr) return {};
  return value;
}

// Every header of the message, names in the client's order, each name's values in theirs.
std::vector<std::pair<std::string, std::vector<std::string>>> AllHeaders(natsMsg* msg) {
  std::vector<std::pair<std::string, std::vector<std::string>>> headers;
  const char** keys = nullptr;
  int keyCount = 0;
  // A message without headers also ends here, with an empty list.
  if (natsMsgHeader_Keys(msg, &keys, &keyCount) != NATS_OK || keys == nullptr) return headers;
  for (int k = 0; k < keyCount; ++k) {
    const char** values = nullptr;
    int valueCount = 0;
    std::vector<std::string> texts;
    // If the values cannot be read, the name is still kept, with an empty list.
    if (natsMsgHeader_Values(msg, keys[k], &values, &valueCount) == NATS_OK && values != nullptr) {
      for (int v = 0; v < valueCount; ++v) texts.emplace_back(values[v]);
    }
    // The client allocates the array and leaves it to the caller, but the strings in it belong to
    // the message, which is why they are copied above. Freeing null is harmless, so a failed call
    // needs no branch.
    std::free(values);
    headers.emplace_back(keys[k], std::move(texts));
  }
  std::free(keys);
  return headers;
}

// Takes the times from the caller, so that the record and the printed line carry the same one. The
// payload is stored whole; --max-bytes shortens only what is printed.
void WriteRecord(TapState& state, natsMsg* raw, const std::string& time, std::int64_t monoNs) {
  RouterRecord record;
  record.time = time;
  record.monoNs = monoNs;
  record.subject = natsMsg_GetSubject(raw);
  record.headers = AllHeaders(raw);
  const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(raw));
  record.payload.assign(data, data + natsMsg_GetDataLength(raw));
  // Written at once, so a tap that is killed leaves every line it took. A record with a gap
  // is no record of the bus: the tap ends, with status 1.
  if (!state.record.Append(RouterRecordLine(record))) {
    // The exchange lets only the first failure print the error and ask for the end. Messages that
    // still arrive are turned away by the flag in OnRouterMessage.
    if (!state.recordFailed.exchange(true)) {
      std::fprintf(stderr, "%s: writing the record file failed: %s\n", kTool, std::strerror(state.record.Error()));
      RequestEnd();
    }
  }
}

void OnRouterMessage(natsConnection*, natsSubscription* subscription, natsMsg* raw, void* closure) {
  // The callback owns the message it is given. Wrapping it first frees it on every way out, early
  // returns and exceptions included.
  NatsMsgPtr msg(raw);
  // The caller is a C library, so no exception may leave this function.
  try {
    auto& state = *static_cast<TapState*>(closure);
    // Messages can still be delivered between RequestEnd and the closing of the subscription; this
    // keeps the output at exactly --count lines.
    if (state.limit != 0 && state.seen.load() >= state.limit) return;
    if (state.recordFailed) return;
    // Both clocks are read before any other work on the message, to stay close to its arrival. The
    // monotonic one does not jump when the system time is set.
    const std::int64_t monoNs = MonotonicNs();
    const std::string time = Rfc3339Text(std::chrono::system_clock::now());
    const std::string_view subject = natsMsg_GetSubject(raw);
    const std::optional<std::uint16_t> id = RouterIdFromSubject(subject);
    // The filter comes before recording and counting, so with --id the record file and --count
    // cover matching messages only.
    if (!IdPassesFilter(id, state.idPatterns)) return;

    // TapMessage holds views, not copies: time and the NATS message must outlive the formatting
    // below.
    TapMessage message;
    message.time = time;
    message.subject = subject;
    message.id = id;
    if (id) message.name = MessageName(*id);
    // A sender header that is missing or not decimal is shown as 0.
    message.sender = ParseDecimalU32(Header(raw, kSenderHeader)).value_or(0);
    message.call = Header(raw, kCallHeader);
    message.payload = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(raw)),
                                                    static_cast<std::size_t>(natsMsg_GetDataLength(raw)));
    // Recorded before it is printed and counted, so the message that completes --count is in the
    // file when the end is requested.
    if (state.record.IsOpen()) WriteRecord(state, raw, time, monoNs);
    const std::string line = state.json ? TapJsonLine(message, state.maxBytes) : TapTextLine(message, state.maxBytes);
    std::fputs(line.c_str(), stdout);
    // Without the flush, lines would sit in the buffer when stdout is a pipe or a file.
    std::fflush(stdout);
    // With --count=3 the third message raises seen from 2 to 3 and ends the tap. The first half of
    // the test keeps seen from being counted when there is no limit.
    if (state.limit != 0 && ++state.seen == state.limit) {
      std::int64_t dropped = 0;
      if (natsSubscription_GetDropped(subscription, &dropped) == NATS_OK) state.droppedAtCount = dropped;
      RequestEnd();
    }
  } catch (...) {
    // Out of memory for one line: that line is lost, the tap goes on.
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine line = ParseBusToolCommandLine(argc, argv, kOptions);
  // The temporary string lives until the call returns, which is long enough for c_str().
  if (const std::optional<int> status = AnswerCommonOptions(line, kTool, Usage().c_str(), false)) return *status;
  if (const std::optional<int> status = ApplyBusCommandLine(line, kTool)) return *status;

  std::string recordPath;
  TapState state;
  PendingLimits limits = kToolPendingLimits;
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
      case kPendingMessages:
      case kPendingBytes:
        if (const std::optional<int> status =
                TakePendingLimit(kTool, option.key == kPendingMessages, option.value, limits)) {
          return *status;
        }
        break;
      case kJson:
        state.json = true;
        break;
      case kCount: {
        auto count = ParseDecimalU32(option.value);
        // 0 is refused because a limit of 0 stands for no limit in TapState.
        if (!count || *count == 0) return ReportUsageError(kTool, "--count takes a positive number");
        state.limit = *count;
        break;
      }
      case kMaxBytes: {
        auto count = ParseDecimalU32(option.value);
        if (!count) return ReportUsageError(kTool, "--max-bytes takes a number of bytes (0: all)");
        state.maxBytes = *count;
        break;
      }
      case kId: {
        std::optional<std::string> pattern = ParseIdPattern(option.value);
        if (!pattern) {
          return ReportUsageError(kTool, "--id takes a message ID in hex (6123) or a pattern ('61*'): '" +
                                             option.value + "'");
        }
        state.idPatterns.push_back(std::move(*pattern));
        break;
      }
      case kRecord:
        if (option.value.empty()) return ReportUsageError(kTool, "--record takes a file name");
        recordPath = option.value;
        break;
    }
  }
  // Created only after every option has been accepted, so a usage error does not touch the file,
  // and before subscribing, so the first message can be recorded.
  if (!recordPath.empty()) {
    if (const int error = state.record.Create(recordPath); error != 0) {
      std::fprintf(stderr, "%s: cannot write the record file '%s': %s\n", kTool, recordPath.c_str(),
                   std::strerror(error));
      return kExitUsage;
    }
  }

  // Must come before Open: threads inherit the signal mask of the thread that starts them, so the
  // client's threads leave SIGINT and SIGTERM to WaitForEnd.
  BlockEndSignals();
  const BusOptions options = ToolBusOptions(kTool);
  // Declared after state and so destroyed before it, since the callback holds a pointer to state.
  CBusSubscriber subscriber;
  if (!subscriber.Open(kTool, options, kEveryRouterSubject, &OnRouterMessage, &state, limits)) return kExitNoBus;
  std::fprintf(stderr, "%s: listening on %s\n", kTool, ServerListForLog(options.url).c_str());

  WaitForEnd();
  const CBusSubscriber::Losses losses = subscriber.Close();
  // A failed record outranks an unmet --count: the status is 1 even if the tap also ended early.
  if (state.recordFailed) return kExitRuntimeError;
  const std::uint64_t seen = state.seen.load();
  if (state.limit != 0 && seen < state.limit) {
    std::fprintf(stderr, "%s: ended after %llu of --count %llu messages\n", kTool,
                 static_cast<unsigned long long>(seen), static_cast<unsigned long long>(state.limit));
    return kExitIncomplete;
  }
  // Only a notice, which does not change the exit status. Under --count the messages left over are
  // ones the tap would not have taken.
  if (state.limit == 0 && losses.unshown > 0) {
    std::fprintf(stderr, "%s: %d messages received were not yet shown when the tap ended\n", kTool, losses.unshown);
  }
  // With --count the figure saved when the count was reached is used, otherwise the total at
  // closing.
  const std::int64_t lost = state.limit != 0 ? state.droppedAtCount.load() : losses.dropped;
  return lost > 0 ? kExitIncomplete : kExitOk;
}
