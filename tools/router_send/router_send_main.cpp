// router-send: puts one message into the Message Router, through the same router object the
// proxy uses, so the message is exactly what a member would send; or, with --replay, sends
// again every message of a record file that router-tap --record wrote (router_replay.h).
//   router-send [--server URL] [--sender N] [--announce] HEX...
//   router-send [--server URL] [--sender N] [--announce] --id ID [--body HEX]
//   router-send [--server URL] --replay FILE [--speed X] [--max-gap S] [--dry-run] [filters]
// The first form takes the whole message (header included) as hex; the second builds the
// header: ID, then length = 4 + the body's size.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/bus_wire.h"
#include "platform/bus/nats_handles.h"
#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "tools/common/id_pattern.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"
#include "tools/router_send/replay_time.h"
#include "tools/router_send/router_replay.h"
#include "wire/message_header.h"
#include "wire/router_interfaces.h"

namespace {

constexpr const char* kTool = "router-send";
// The product is 31536000, the number that the --max-gap error text spells out, so the two must
// change together.
constexpr double kLongestMaxGapSeconds = 365.0 * 24 * 3600;

constexpr const char* kUsage =
    "Usage: router-send [OPTION]... HEX...\n"
    "  or:  router-send [OPTION]... --id=ID [--body=HEX]\n"
    "  or:  router-send [--server=URL] --replay=FILE [--speed=X] [--max-gap=S] [--dry-run]\n"
    "                   [--id=ID]... [--sender=N]... [--from=TIME] [--to=TIME]\n"
    "                   [--exclude-sender=N|none]...\n"
    "Sends one message into the Message Router, or replays a record file of router-tap.\n"
    "HEX is the whole message, header included, as hex digit pairs (blanks allowed).\n"
    "\n"
    "Options:\n"
    "      --id=ID           the message ID in hex (0x6123); the header is built:\n"
    "                        length = 4 + body\n"
    "      --body=HEX        the bytes after the header, as hex\n"
    "      --sender=N        the sender's process ID, decimal (default 0)\n"
    "      --announce        send as an announcement instead of a submission\n"
    "      --replay=FILE     send every message of FILE (written by router-tap --record)\n"
    "                        again: its subject, headers and payload, with the recorded\n"
    "                        spacing; every line is checked before the first is sent (a\n"
    "                        last line cut short is left out with a warning)\n"
    "      --speed=X         replay X times as fast (default 1; 0: as fast as possible)\n"
    "      --max-gap=S       with --replay: wait at most S seconds between two messages\n"
    "      --dry-run         with --replay: check the file and list what would be sent,\n"
    "                        without joining the bus\n"
    "  With --replay, --id and --sender choose what is sent (each may be given several\n"
    "  times; --id takes router-tap's patterns: 6123, '61*', '6?2?'), and:\n"
    "      --from=TIME       only messages recorded at TIME or later (RFC 3339, as in the\n"
    "                        file's \"t\": 2026-12-24T06:40:01.605+00:00)\n"
    "      --to=TIME         only messages recorded at TIME or earlier\n"
    "      --exclude-sender=N  leave out the messages of sender N; by default those of the\n"
    "                        recorded proxy (the sender of the file's PROCESSSTARTUPCOMPLETE\n"
    "                        announcement) are left out; 'none' sends them all\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 when the bus has taken the message(s), 1 when the bus cannot be reached\n"
    "or refuses a message, 2 for bad arguments or a bad record file.\n";

// Each key ties a row of kOptions to a case in the switches of ReadReplayOptions and main. A new
// option needs all three: a key that has no case is passed over without an error.
enum OptionKey {
  kSender = kFirstToolOptionKey,
  kAnnounce,
  kId,
  kBody,
  kReplay,
  kSpeed,
  kMaxGap,
  kDryRun,
  kFrom,
  kTo,
  kExcludeSender
};
// The flag in the middle says whether the option takes a value; only announce and dry-run take
// none. main also searches this table to turn a key back into a name for an error text.
const ToolOption kOptions[] = {
    {"sender", true, kSender}, {"announce", false, kAnnounce},
    {"id", true, kId},             {"body", true, kBody},     {"replay", true, kReplay},
    {"speed", true, kSpeed},       {"max-gap", true, kMaxGap}, {"dry-run", false, kDryRun},
    {"from", true, kFrom},         {"to", true, kTo},         {"exclude-sender", true, kExcludeSender},
};

int Usage(const std::string& problem) { return ReportUsageError(kTool, problem); }

// A finite number of 0 or more (speeds, seconds).
std::optional<double> ParseNonNegative(const std::string& text) {
  // strtod reads nothing from an empty text and leaves end at its start, which is also its end, so
  // without this test "" would pass as 0.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure of this call.
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  // The end test refuses trailing characters, as in "2x". strtod also accepts "inf" and "nan",
  // which isfinite turns away, and "1e999" is caught through errno.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

// The replay's own options; the message options (--id, --sender) are filters there.
std::optional<int> ReadReplayOptions(const ParsedCommandLine& line, ReplayRequest* request) {
  // Returns nullopt when every option was taken, otherwise the exit status of the usage error
  // already reported. main calls this only once it has a replay path, and has by then filled in
  // the server, path and speed.
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
      case kId: {
        std::optional<std::string> pattern = ParseIdPattern(option.value);
        if (!pattern) return Usage("--id takes a message ID in hex (6123) or a pattern ('61*'): '" + option.value + "'");
        request->selection.idPatterns.push_back(std::move(*pattern));
        break;
      }
      case kSender: {
        auto value = ParseDecimalU32(option.value);
        if (!value) return Usage("--sender takes a decimal process ID");
        request->selection.senders.push_back(*value);
        break;
      }
      // The order of these options matters, since 'none' also clears the senders given before it.
      // "7" and then "none" leaves nobody out, while "none" and then "7" leaves out sender 7.
      case kExcludeSender: {
        if (option.value == "none") {
          request->selection.excludeRecordedProxy = false;
          request->selection.excludedSenders.clear();
          break;
        }
        auto value = ParseDecimalU32(option.value);
        if (!value) return Usage("--exclude-sender takes a decimal process ID or 'none'");
        // Naming a sender replaces the default instead of adding to it: with --exclude-sender=7
        // alone, the recorded proxy's messages are no longer left out.
        request->selection.excludeRecordedProxy = false;
        request->selection.excludedSenders.push_back(*value);
        break;
      }
      case kFrom:
      case kTo: {
        // Both bounds are parsed alike and differ only in the field they set and the name in the
        // error. Given twice, the later value replaces the earlier one.
        const std::optional<std::int64_t> time = ParseRfc3339Ns(option.value);
        const char* name = option.key == kFrom ? "--from" : "--to";
        if (!time) {
          return Usage(std::string(name) + " takes an RFC 3339 time with its zone (2026-12-24T06:40:01.605+00:00): '" +
                       option.value + "'");
        }
        (option.key == kFrom ? request->selection.fromNs : request->selection.toNs) = *time;
        break;
      }
      case kMaxGap:
        request->maxGapSeconds = ParseNonNegative(option.value);
        // Beyond a year in seconds the cut is no cut; the bound keeps the nanoseconds exact.
        if (!request->maxGapSeconds || *request->maxGapSeconds > kLongestMaxGapSeconds) {
          return Usage("--max-gap takes a number of seconds from 0 to 31536000");
        }
        break;
      case kDryRun:
        request->dryRun = true;
        break;
      // Reached for --replay and --speed, which main has already read. --body and --announce do
      // not get here, because main refuses them together with --replay.
      default:
        break;
    }
  }
  // Checked after the loop because the two options may come in either order. Equal times pass, as
  // the help counts both ends in.
  if (request->selection.fromNs && request->selection.toNs && *request->selection.fromNs > *request->selection.toNs) {
    return Usage("--from is later than --to");
  }
  return std::nullopt;
}

int Replay(ReplayRequest request) {
  const int exitCode = ReplayRouterFile(request);
  // Gives the NATS library up to 2000 ms to finish and release its threads before the process
  // exits. A dry run does not join the bus, so it has nothing to wait for.
  if (!request.dryRun) nats_CloseAndWait(2000);
  return exitCode;
}

}  // namespace

// Runs in two stages: the options are read and checked as a whole, then either Replay takes over
// or one message is built and handed to the router. Usage errors return before anything touches
// the bus.
int main(int argc, char** argv) {
  const ParsedCommandLine line = ParseBusToolCommandLine(argc, argv, kOptions);
  if (const std::optional<int> status = AnswerCommonOptions(line, kTool, kUsage, true)) return *status;
  if (const std::optional<int> status = ApplyBusCommandLine(line, kTool)) return *status;

  // Read after ApplyBusCommandLine has run, and the order must stay so: no case below handles
  // --server, and this is where the URL comes from.
  std::string server = BusOptionsFromEnvironment().url;
  std::uint32_t sender = 0;
  bool announce = false;
  std::optional<std::uint16_t> id;
  std::optional<std::vector<std::uint8_t>> body;
  std::optional<std::string> replayPath;
  std::optional<double> speed;
  // Holds the name of the last option seen that makes sense only with --replay. It is refused
  // after the loop, when it is certain that no --replay was given.
  std::string replayOnly;
  // --replay first: it makes --id and --sender filters.
  for (const ParsedOption& option : line.options) {
    // An empty file name is passed over here and reported by the second loop.
    if (option.key == kReplay && !option.value.empty()) replayPath = option.value;
  }
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
      case kSender: {
        // In a replay the senders form a list of filters that ReadReplayOptions collects; a single
        // message has one sender, and the last one given wins.
        if (replayPath) break;
        auto value = ParseDecimalU32(option.value);
        if (!value) return Usage("--sender takes a decimal process ID");
        sender = *value;
        break;
      }
      case kAnnounce:
        announce = true;
        break;
      case kId:
        // A filter may be a pattern such as '61*', which is no single message ID, so it must not
        // reach ParseMessageId.
        if (replayPath) break;
        id = ParseMessageId(option.value);
        if (!id) return Usage("--id takes a message ID in hex (0x6123)");
        break;
      case kBody:
        body = ParseHexBytes(option.value);
        if (!body) return Usage("--body takes hex digit pairs");
        break;
      case kReplay:
        if (option.value.empty()) return Usage("--replay takes a file name");
        replayPath = option.value;
        break;
      case kSpeed:
        speed = ParseNonNegative(option.value);
        if (!speed) return Usage("--speed takes a number of 0 or more (2: twice as fast, 0: no waits)");
        break;
      case kMaxGap:
      case kDryRun:
      case kFrom:
      case kTo:
      case kExcludeSender:
        // The values are not looked at here; ReadReplayOptions parses them. Only the name is kept,
        // for the error raised when --replay is absent.
        for (const ToolOption& known : kOptions) {
          if (known.key == option.key) replayOnly = known.name;
        }
        break;
    }
  }

  if (replayPath) {
    // These would describe a message of their own, while a replay takes subject, headers and
    // payload from the file.
    if (body || announce || !line.operands.empty()) {
      return Usage("--replay sends the file's messages as recorded: give no message, --body or --announce");
    }
    ReplayRequest request;
    request.server = server;
    request.path = *replayPath;
    request.speed = speed.value_or(1.0);
    if (std::optional<int> status = ReadReplayOptions(line, &request)) return *status;
    return Replay(std::move(request));
  }
  // --speed is parsed in main's own loop and so does not set replayOnly; it needs its own test.
  if (speed) return Usage("--speed needs --replay");
  if (!replayOnly.empty()) return Usage("--" + replayOnly + " needs --replay");

  std::string hex;
  // The operands are joined with blanks, which the hex form allows, so a message may be spread
  // over several arguments: 2361 0800 becomes " 2361 0800".
  for (const std::string& operand : line.operands) hex += ' ' + operand;
  const bool haveHex = !line.operands.empty();
  std::vector<std::uint8_t> message;
  if (id) {
    if (haveHex) return Usage("give either the whole message as hex or --id, not both");
    // Without --body the message is the bare header, with length 4.
    std::vector<std::uint8_t> bodyBytes = body.value_or(std::vector<std::uint8_t>{});
    std::size_t length = kMessageHeaderSize + bodyBytes.size();
    // Tested while the length is still a size_t, before it is cut to two bytes. A body of 65531
    // bytes gives 65535 and fits; one more byte would wrap the length field to 0.
    if (length > 0xFFFF) return Usage("the body does not fit a message (at most 65531 bytes)");
    // Both header fields go out low byte first. --id=0x6123 with --body=01000000 has length 4 + 4
    // = 8 and becomes 23 61 08 00 01 00 00 00.
    message = {static_cast<std::uint8_t>(*id & 0xFF), static_cast<std::uint8_t>(*id >> 8),
               static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
    message.insert(message.end(), bodyBytes.begin(), bodyBytes.end());
  } else {
    if (body) return Usage("--body needs --id");
    if (!haveHex) return Usage("no message given");
    auto bytes = ParseHexBytes(hex);
    if (!bytes) return Usage("the message must be hex digit pairs");
    // Only the size is checked. The ID and length inside the hex are handed to the router as
    // typed.
    if (bytes->size() < kMessageHeaderSize) return Usage("a message has at least its 4 header bytes");
    message = std::move(*bytes);
  }

  BusOptions options = BusOptionsFromEnvironment();
  options.url = server;
  options.clientName = kTool;
  // Has to come before CoCreateInstance, which finds the router class through this registration.
  RegisterBusClasses(options);
  int exitCode = kExitOk;
  {
    // The inner block exists for this pointer: it is released at the closing brace, before
    // UnregisterBusClasses runs.
    CComPtr<IMessageRouter> router;
    HRESULT hr = CoCreateInstance(CLSID_MessageRouter, nullptr, CLSCTX_LOCAL_SERVER, IID_IMessageRouter,
                                  router.ReceiveVoid());
    if (FAILED(hr)) {
      std::fprintf(stderr, "router-send: cannot reach the bus at %s: %s\n", ServerListForLog(server).c_str(), BusConnectErrorText().c_str());
      exitCode = kExitNoBus;
    } else {
      auto length = static_cast<std::int32_t>(message.size());
      hr = announce ? router->AnnounceMessage(message.data(), length, 0, sender)
                    : router->SubmitMessage(message.data(), length, 0, sender);
      // E_INVALIDARG is itself a failure code, so it has to be tested before FAILED. It ends with
      // the status for bad arguments, where other refusals end with the status for bus trouble.
      if (hr == E_INVALIDARG) {
        std::fprintf(stderr, "router-send: the message is larger than the bus takes\n");
        exitCode = kExitUsage;
      } else if (FAILED(hr)) {
        std::fprintf(stderr, "router-send: the router refused the message (0x%08X)\n", static_cast<unsigned>(hr));
        exitCode = kExitNoBus;
      }
    }
  }
  // The last release closes the connection, which first sends what the client still holds.
  UnregisterBusClasses();
  return exitCode;
}
