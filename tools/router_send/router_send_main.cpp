// router-send: puts one message into the Message Router, through the same router object the
// proxy uses, so the message is exactly what a member would send.
//   router-send [--server URL] [--sender N] [--announce] HEX...
//   router-send [--server URL] [--sender N] [--announce] --id ID [--body HEX]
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
#include "platform/bus/bus_wire.h"
#include "platform/bus/nats_handles.h"
#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"
#include "wire/message_header.h"
#include "wire/router_interfaces.h"

namespace {

constexpr const char* kTool = "router-send";

constexpr const char* kUsage =
    "Usage: router-send [OPTION]... HEX...\n"
    "  or:  router-send [OPTION]... --id=ID [--body=HEX]\n"
    "Sends one message into the Message Router.\n"
    "HEX is the whole message, header included, as hex digit pairs (blanks allowed).\n"
    "\n"
    "Options:\n"
    "      --id=ID           the message ID in hex (0x6123); the header is built:\n"
    "                        length = 4 + body\n"
    "      --body=HEX        the bytes after the header, as hex\n"
    "      --sender=N        the sender's process ID, decimal (default 0)\n"
    "      --announce        send as an announcement instead of a submission\n"
    "      --server=URL      bus server(s), comma-separated (default CORVALE_BUS_URL or\n"
    "                        nats://127.0.0.1:4222)\n"
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Exit status: 0 when the bus has taken the message, 1 when the bus cannot be reached or\n"
    "refuses the message, 2 for bad arguments.\n";

enum OptionKey { kServer = kFirstToolOptionKey, kSender, kAnnounce, kId, kBody };
const ToolOption kOptions[] = {
    {"server", true, kServer}, {"sender", true, kSender}, {"announce", false, kAnnounce}, {"id", true, kId},
    {"body", true, kBody},
};

int Usage(const std::string& problem) { return ReportUsageError(kTool, problem); }

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine line =
      ParseToolCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), kOptions);
  if (line.error) return Usage(*line.error);

  std::string server = DefaultServerUrl();
  std::uint32_t sender = 0;
  bool announce = false;
  std::optional<std::uint16_t> id;
  std::optional<std::vector<std::uint8_t>> body;
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
      case kHelpOptionKey:
        std::fputs(kUsage, stdout);
        return kExitOk;
      case kVersionOptionKey:
        std::fputs(ToolVersionText(kTool).c_str(), stdout);
        return kExitOk;
      case kServer:
        server = option.value;
        break;
      case kSender: {
        auto value = ParseDecimalU32(option.value);
        if (!value) return Usage("--sender takes a decimal process ID");
        sender = *value;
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
    }
  }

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
