// router-send: puts one message into the Message Router, through the same router object the
// proxy uses, so the message is exactly what a member would send; or, with --replay, sends
// again every message of a record file that router-tap --record wrote (router_replay.h).
//   router-send [--server URL] [--sender N] [--announce] HEX...
//   router-send [--server URL] [--sender N] [--announce] --id ID [--body HEX]
//   router-send [--server URL] --replay FILE [--speed X]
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
#include "tools/common/router_record.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"
#include "tools/router_send/router_replay.h"
#include "wire/message_header.h"
#include "wire/router_interfaces.h"

namespace {

constexpr const char* kTool = "router-send";

constexpr const char* kUsage =
    "Usage: router-send [OPTION]... HEX...\n"
    "  or:  router-send [OPTION]... --id=ID [--body=HEX]\n"
    "  or:  router-send [--server=URL] --replay=FILE [--speed=X]\n"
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
    "                        spacing\n"
    "      --speed=X         replay X times as fast (default 1; 0: as fast as possible)\n"
    "      --server=URL      bus server(s), comma-separated (default CORVALE_BUS_URL or\n"
    "                        nats://127.0.0.1:4222)\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 when the bus has taken the message(s), 1 when the bus cannot be reached\n"
    "or refuses a message, 2 for bad arguments or a bad record file.\n";

enum OptionKey { kServer = kFirstToolOptionKey, kSender, kAnnounce, kId, kBody, kReplay, kSpeed };
const ToolOption kOptions[] = {
    {"server", true, kServer}, {"sender", true, kSender}, {"announce", false, kAnnounce}, {"id", true, kId},
    {"body", true, kBody},     {"replay", true, kReplay}, {"speed", true, kSpeed},
};

int Usage(const std::string& problem) { return ReportUsageError(kTool, problem); }

std::optional<double> ParseSpeed(const std::string& text) {
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(value) || value < 0) return std::nullopt;
  return value;
}

int Replay(const std::string& server, const std::string& path, double speed) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "%s: cannot open the record file '%s': %s\n", kTool, path.c_str(), std::strerror(errno));
    return kExitUsage;
  }
  std::vector<RouterRecord> records;
  std::vector<std::size_t> lines;
  // The whole file is read first: a bad line stops the replay before anything is sent.
  if (std::optional<RecordFileError> error = ReadRouterRecords(in, records, &lines)) {
    std::fprintf(stderr, "%s: %s:%zu: %s\n", kTool, path.c_str(), error->line, error->reason.c_str());
    return kExitUsage;
  }
  const int exitCode = ReplayRouterRecords(server, path, records, lines, speed);
  nats_CloseAndWait(2000);
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine line = ParseToolCommandLine(argc, argv, kOptions);
  if (const std::optional<int> status = AnswerCommonOptions(line, kTool, kUsage, true)) return *status;

  std::string server = BusOptionsFromEnvironment().url;
  std::uint32_t sender = 0;
  bool announce = false;
  bool haveSender = false;
  std::optional<std::uint16_t> id;
  std::optional<std::vector<std::uint8_t>> body;
  std::optional<std::string> replayPath;
  std::optional<double> speed;
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
      case kServer:
        server = option.value;
        break;
      case kSender: {
        auto value = ParseDecimalU32(option.value);
        if (!value) return Usage("--sender takes a decimal process ID");
        sender = *value;
        haveSender = true;
        break;
      }
      case kAnnounce:
        announce = true;
        break;
      case kId:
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
        speed = ParseSpeed(option.value);
        if (!speed) return Usage("--speed takes a number of 0 or more (2: twice as fast, 0: no waits)");
        break;
    }
  }

  if (replayPath) {
    if (id || body || haveSender || announce || !line.operands.empty()) {
      return Usage("--replay sends the file's messages as recorded: give no message, --id, --body, --sender or --announce");
    }
    return Replay(server, *replayPath, speed.value_or(1.0));
  }
  if (speed) return Usage("--speed needs --replay");

  std::string hex;
  for (const std::string& operand : line.operands) hex += ' ' + operand;
  const bool haveHex = !line.operands.empty();
  std::vector<std::uint8_t> message;
  if (id) {
    if (haveHex) return Usage("give either the whole message as hex or --id, not both");
    std::vector<std::uint8_t> bodyBytes = body.value_or(std::vector<std::uint8_t>{});
    std::size_t length = kMessageHeaderSize + bodyBytes.size();
    if (length > 0xFFFF) return Usage("the body does not fit a message (at most 65531 bytes)");
    message = {static_cast<std::uint8_t>(*id & 0xFF), static_cast<std::uint8_t>(*id >> 8),
               static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8)};
    message.insert(message.end(), bodyBytes.begin(), bodyBytes.end());
  } else {
    if (body) return Usage("--body needs --id");
    if (!haveHex) return Usage("no message given");
    auto bytes = ParseHexBytes(hex);
    if (!bytes) return Usage("the message must be hex digit pairs");
    if (bytes->size() < kMessageHeaderSize) return Usage("a message has at least its 4 header bytes");
    message = std::move(*bytes);
  }

  BusOptions options = BusOptionsFromEnvironment();
  options.url = server;
  options.clientName = kTool;
  RegisterBusClasses(options);
  int exitCode = kExitOk;
  {
    CComPtr<IMessageRouter> router;
    HRESULT hr = CoCreateInstance(CLSID_MessageRouter, nullptr, CLSCTX_LOCAL_SERVER, IID_IMessageRouter,
                                  router.ReceiveVoid());
    if (FAILED(hr)) {
      std::fprintf(stderr, "router-send: cannot reach the bus at %s: %s\n", server.c_str(), BusConnectErrorText().c_str());
      exitCode = kExitNoBus;
    } else {
      auto length = static_cast<std::int32_t>(message.size());
      hr = announce ? router->AnnounceMessage(message.data(), length, 0, sender)
                    : router->SubmitMessage(message.data(), length, 0, sender);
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
