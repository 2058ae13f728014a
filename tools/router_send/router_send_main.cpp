// router-send: puts one message into the Message Router, through the same router object the
// proxy uses, so the message is exactly what a member would send.
//   router-send [--server URL] [--sender N] [--announce] HEX...
//   router-send [--server URL] [--sender N] [--announce] --id ID [--body HEX]
// The first form takes the whole message (header included) as hex; the second builds the
// header: ID, then length = 4 + the body's size.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_wire.h"
#include "platform/com/class_table.h"
#include "platform/com/com_ptr.h"
#include "tools/common/tool_support.h"
#include "wire/message_header.h"
#include "wire/router_interfaces.h"

namespace {

constexpr const char* kUsage =
    "usage: router-send [--server URL] [--sender N] [--announce] HEX...\n"
    "       router-send [--server URL] [--sender N] [--announce] --id ID [--body HEX]\n"
    "  Sends one message into the Message Router.\n"
    "  HEX       the whole message, header included, as hex digit pairs (blanks allowed)\n"
    "  --id ID   the message ID in hex (0x6123); the header is built: length = 4 + body\n"
    "  --body    the bytes after the header, as hex\n"
    "  --sender  the sender's process ID, decimal (default 0)\n"
    "  --announce  send as an announcement instead of a submission\n"
    "  --server  bus server(s), comma-separated (default CORVALE_BUS_URL or nats://127.0.0.1:4222)\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "router-send: %s\n%s", problem, kUsage);
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string server = DefaultServerUrl();
  std::uint32_t sender = 0;
  bool announce = false;
  std::optional<std::uint16_t> id;
  std::optional<std::vector<std::uint8_t>> body;
  std::string hex;
  bool haveHex = false;

  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--server" && hasValue) {
      server = argv[++i];
    } else if (arg == "--sender" && hasValue) {
      auto value = ParseDecimalU32(argv[++i]);
      if (!value) return Usage("--sender takes a decimal process ID");
      sender = *value;
    } else if (arg == "--announce") {
      announce = true;
    } else if (arg == "--id" && hasValue) {
      id = ParseMessageId(argv[++i]);
      if (!id) return Usage("--id takes a message ID in hex (0x6123)");
    } else if (arg == "--body" && hasValue) {
      body = ParseHexBytes(argv[++i]);
      if (!body) return Usage("--body takes hex digit pairs");
    } else if (arg.starts_with("--")) {
      return Usage(("unknown or incomplete option " + std::string(arg)).c_str());
    } else {
      hex += ' ';
      hex += arg;
      haveHex = true;
    }
  }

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
  options.clientName = "router-send";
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
