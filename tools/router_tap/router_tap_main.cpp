// router-tap: prints every message that passes through the Message Router, one line each:
//   <time> id=6123 name=C_MSG_ID_... sender=42 call=submit length=8 hex=2361080001000000
// or, with --json, one JSON object per line with the same fields. --count N ends the run
// after N messages. "router-tap: listening on URL" goes to stderr once subscribed.
//
// Threads: main waits for the end; the NATS delivery thread runs OnRouterMessage, one message
// at a time, and is the only writer of stdout.
#include <atomic>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_wire.h"
#include "tools/common/bus_subscriber.h"
#include "tools/common/tool_support.h"
#include "wire/message_catalog.h"


namespace {

constexpr const char* kUsage =
    "usage: router-tap [--server URL] [--json] [--count N]\n"
    "  Prints every router message: time, ID, name, sender, call, length, bytes in hex.\n"
    "  --json     one JSON object per line\n"
    "  --count N  end after N messages\n"
    "  --server   bus server(s), comma-separated (default CORVALE_BUS_URL or nats://127.0.0.1:4222)\n";

struct TapState {
  bool json = false;
  std::uint64_t limit = 0;  // 0: no limit
  std::atomic<std::uint64_t> seen{0};
};

void OnRouterMessage(natsConnection*, natsSubscription*, natsMsg* raw, void* closure) {
  NatsMsgPtr msg(raw);
  try {
    auto& state = *static_cast<TapState*>(closure);
    if (state.limit != 0 && state.seen.load() >= state.limit) return;
    auto id = RouterIdFromSubject(natsMsg_GetSubject(raw));
    if (!id) return;  // corvale.router.* also matches subjects that are no router message

    const char* senderText = nullptr;
    std::uint32_t sender = 0;
    if (natsMsgHeader_Get(raw, kSenderHeader, &senderText) == NATS_OK && senderText) {
      sender = ParseDecimalU32(senderText).value_or(0);
    }
    const char* callText = nullptr;
    std::string call;
    if (natsMsgHeader_Get(raw, kCallHeader, &callText) == NATS_OK && callText) call = callText;
    const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(raw));
    auto length = static_cast<std::size_t>(natsMsg_GetDataLength(raw));
    std::optional<std::string_view> name = MessageName(*id);

    char idText[8];
    std::snprintf(idText, sizeof idText, "%04X", static_cast<unsigned>(*id));
    std::string line;
    if (state.json) {
      line = "{\"time\":" + JsonString(NowText()) + ",\"id\":\"" + idText + "\",\"name\":" +
             (name ? JsonString(*name) : std::string("null")) + ",\"sender\":" + std::to_string(sender) +
             ",\"call\":" + JsonString(call) + ",\"length\":" + std::to_string(length) + ",\"hex\":\"" +
             HexText(data, length) + "\"}\n";
    } else {
      line = NowText() + " id=" + idText + " name=" + (name ? std::string(*name) : std::string("-")) +
             " sender=" + std::to_string(sender) + " call=" + (call.empty() ? "-" : EscapeControlBytes(call)) +
             " length=" + std::to_string(length) + " hex=" + HexText(data, length) + "\n";
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (state.limit != 0 && ++state.seen == state.limit) RequestEnd();
  } catch (...) {
    // Out of memory for one line: that line is lost, the tap goes on.
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string server = DefaultServerUrl();
  TapState state;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    } else if (arg == "--json") {
      state.json = true;
    } else if (arg == "--server" && i + 1 < argc) {
      server = argv[++i];
    } else if (arg == "--count" && i + 1 < argc) {
      auto count = ParseDecimalU32(argv[++i]);
      if (!count || *count == 0) {
        std::fprintf(stderr, "router-tap: --count takes a positive number\n%s", kUsage);
        return kExitUsage;
      }
      state.limit = *count;
    } else {
      std::fprintf(stderr, "router-tap: unexpected argument '%s'\n%s", argv[i], kUsage);
      return kExitUsage;
    }
  }

  BlockEndSignals();
  CBusSubscriber subscriber;
  if (!subscriber.Open("router-tap", server, kRouterWildcardSubject, &OnRouterMessage, &state)) return kExitNoBus;
  std::fprintf(stderr, "router-tap: listening on %s\n", server.c_str());

  WaitForEnd();
  subscriber.Close();
  return kExitOk;
}
