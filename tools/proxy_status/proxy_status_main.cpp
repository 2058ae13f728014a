// proxy-status: asks every TaveloProxy on the bus (or one, by its instance id or its process
// ID) for its status through the bus's service discovery or the station's own status subject,
// and prints it once or again and again.
//   proxy-status [--server URL] [--id ID | --pid PID] [--json] [--watch] [--interval SECONDS] [--timeout MS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/nats_handles.h"
#include "platform/bus/bus_wire.h"
#include "tools/common/json_reader.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"
#include "tools/common/tool_text.h"

namespace {

constexpr const char* kTool = "proxy-status";
constexpr const char* kServiceName = "TaveloProxy";
// Each station answers its status also on this subject followed by "." and its process ID.
constexpr const char* kStatusSubject = "corvale.taveloproxy.status";

constexpr const char* kUsage =
    "Usage: proxy-status [OPTION]...\n"
    "Print the status of the TaveloProxy instances on the bus: which station each is, messages\n"
    "and bytes each way, drops by cause, the bytes Tavelo never acknowledged, the Tavelo link's\n"
    "state, since when and its reconnects, heartbeats sent, bus reconnects and the last Error\n"
    "line. Every instance that answers within the timeout is printed.\n"
    "\n"
    "  --server=URL     bus server(s), comma-separated (default CORVALE_BUS_URL or\n"
    "                   nats://127.0.0.1:4222)\n"
    "  --id=ID          only the instance with this id (as listed by a first run)\n"
    "  --pid=PID        only the instance with this process ID (pid= of a first run; on a\n"
    "                   bus of many hosts, each host's instance with that process ID)\n"
    "  --json           print each instance's reply as the JSON it sent, one line each\n"
    "  --watch          ask again and again until interrupted\n"
    "  --interval=SECS  seconds between the rounds of --watch (default 2)\n"
    "  --timeout=MS     how long to wait for replies (default 1000)\n"
    "  -h, --help       show this help and exit\n"
    "      --version    show the version and exit\n"
    "\n"
    "Exit status: 0 when at least one instance answered, 1 when the bus cannot be reached\n"
    "or no instance answered, 2 on a usage error.\n";

enum OptionKey { kServer = kFirstToolOptionKey, kId, kPid, kJson, kWatch, kInterval, kTimeout };
const ToolOption kOptions[] = {
    {"server", true, kServer}, {"id", true, kId},             {"pid", true, kPid},         {"json", false, kJson},
    {"watch", false, kWatch},  {"interval", true, kInterval}, {"timeout", true, kTimeout},
};

struct Options {
  std::string server = BusOptionsFromEnvironment().url;
  std::string id;
  std::string pid;  // decimal; asks the station's own status subject
  bool json = false;
  bool watch = false;
  int intervalSeconds = 2;
  int timeoutMs = 1000;
};

// The replies of every instance that answers within timeoutMs; with an id, the first one. With
// a pid, the status objects that the station's own subject gives (one per host where that
// process ID runs a proxy); otherwise the $SRV.STATS replies.
std::vector<std::string> AskStats(natsConnection* connection, const Options& options) {
  std::string subject = std::string("$SRV.STATS.") + kServiceName;
  if (!options.id.empty()) subject += "." + options.id;
  if (!options.pid.empty()) subject = std::string(kStatusSubject) + "." + options.pid;
  char inbox[128];
  std::snprintf(inbox, sizeof inbox, "_INBOX.proxy_status.%d.%lld", static_cast<int>(getpid()),
                static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  natsSubscription* raw = nullptr;
  std::vector<std::string> replies;
  if (natsConnection_SubscribeSync(&raw, connection, inbox) != NATS_OK) return replies;
  NatsSubscriptionPtr subscription(raw);
  natsConnection_PublishRequest(connection, subject.c_str(), inbox, nullptr, 0);
  natsConnection_Flush(connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    natsMsg* message = nullptr;
    if (natsSubscription_NextMsg(&message, subscription.get(), left) != NATS_OK) break;
    NatsMsgPtr owned(message);
    replies.emplace_back(natsMsg_GetData(message), static_cast<std::size_t>(natsMsg_GetDataLength(message)));
    if (!options.id.empty()) break;
  }
  return replies;
}

// The text of the member at a dotted path ("tavelo_link.state"): a string's value or an
// integer's digits; fallback when any part is missing.
std::string TextAt(const JsonValue& root, std::string_view path, std::string fallback = "") {
  const JsonValue* node = &root;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const JsonObject* object = node->AsObject();
    if (object == nullptr) return fallback;
    node = FindMember(*object, path.substr(0, dot));
    if (node == nullptr) return fallback;
    path = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  }
  if (const std::string* text = node->AsString()) return *text;
  if (const std::int64_t* number = node->AsInteger()) return std::to_string(*number);
  return fallback;
}

// The status object's lines, below the instance's heading.
void PrintStatus(const JsonValue& d) {
  std::printf("  router -> Tavelo : %s messages, %s bytes\n", TextAt(d, "router_to_tavelo.messages", "0").c_str(),
              TextAt(d, "router_to_tavelo.bytes", "0").c_str());
  std::printf("  Tavelo -> router : %s messages, %s bytes\n", TextAt(d, "tavelo_to_router.messages", "0").c_str(),
              TextAt(d, "tavelo_to_router.bytes", "0").c_str());
  std::printf("  dropped          : %s router backlog, %s Tavelo send, %s router submit, %s reports, %s Tavelo "
              "unreachable\n",
              TextAt(d, "dropped.router_backlog", "0").c_str(), TextAt(d, "dropped.tavelo_send", "0").c_str(),
              TextAt(d, "dropped.router_submit", "0").c_str(), TextAt(d, "dropped.reports", "0").c_str(),
              TextAt(d, "dropped.tavelo_unreachable", "0").c_str());
  std::printf("  without member   : %s lines (told while no Error Monitor membership stood)\n",
              TextAt(d, "dropped.reports_without_member", "0").c_str());
  std::printf("  not acknowledged : %s bytes (sent on connections to Tavelo that were lost)\n",
              TextAt(d, "dropped.tavelo_unacknowledged_bytes", "0").c_str());
  const std::string since = TextAt(d, "tavelo_link.since");
  std::printf("  Tavelo link      : %s%s%s, %s reconnects\n", TextAt(d, "tavelo_link.state", "?").c_str(),
              since.empty() ? "" : " since ", since.c_str(), TextAt(d, "tavelo_link.reconnects", "0").c_str());
  std::printf("  heartbeats sent  : %s\n", TextAt(d, "heartbeats_sent", "0").c_str());
  std::printf("  bus reconnects   : %s\n", TextAt(d, "bus_reconnects", "0").c_str());
  const std::string line = TextAt(d, "last_error.line");
  if (line.empty()) {
    std::printf("  last Error line  : none\n");
  } else {
    std::printf("  last Error line  : %s (%s)\n", EscapeControlBytes(line).c_str(),
                TextAt(d, "last_error.time").c_str());
  }
}

// A $SRV.STATS reply: the instance's heading from the reply and the station in its data.
void PrintInstance(const JsonValue& reply) {
  const JsonValue* data = nullptr;
  if (const JsonValue* endpoints = FindMember(*reply.AsObject(), "endpoints"); endpoints && endpoints->AsArray()) {
    for (const JsonValue& endpoint : *endpoints->AsArray()) {
      if (endpoint.AsObject() && TextAt(endpoint, "name") == "status") data = FindMember(*endpoint.AsObject(), "data");
    }
  }
  const bool hasData = data != nullptr && data->AsObject() != nullptr;
  const std::string pid = hasData ? TextAt(*data, "station.pid", TextAt(reply, "metadata.pid", "?"))
                                  : TextAt(reply, "metadata.pid", "?");
  const std::string address = hasData ? TextAt(*data, "station.address", "none") : "?";
  std::printf("%s %s id=%s host=%s root=%s process=%s pid=%s station=%s, started %s\n", TextAt(reply, "name").c_str(),
              TextAt(reply, "metadata.program_version", TextAt(reply, "version")).c_str(), TextAt(reply, "id").c_str(),
              TextAt(reply, "metadata.host", "?").c_str(), TextAt(reply, "metadata.corvale_root", "?").c_str(),
              TextAt(reply, "metadata.process_id", "?").c_str(), pid.c_str(), address.c_str(),
              TextAt(reply, "started").c_str());
  if (!hasData) {
    std::printf("  (no status data in the reply)\n");
    return;
  }
  PrintStatus(*data);
}

// A station's own status object: its heading from the station it names.
void PrintStation(const JsonValue& d) {
  std::printf("%s host=%s root=%s process=%s pid=%s station=%s, started %s\n", kServiceName,
              TextAt(d, "station.host", "?").c_str(), TextAt(d, "station.corvale_root", "?").c_str(),
              TextAt(d, "station.process_id", "?").c_str(), TextAt(d, "station.pid", "?").c_str(),
              TextAt(d, "station.address", "none").c_str(), TextAt(d, "started").c_str());
  PrintStatus(d);
}

// One round: 0 when at least one instance answered.
int AskAndPrint(natsConnection* connection, const Options& options) {
  const std::vector<std::string> replies = AskStats(connection, options);
  if (replies.empty()) {
    std::fprintf(stderr, "%s: no TaveloProxy answered at %s within %d ms\n", kTool, options.server.c_str(),
                 options.timeoutMs);
    return kExitNoBus;
  }
  for (const std::string& text : replies) {
    if (options.json) {
      std::printf("%s\n", EscapeControlBytes(text).c_str());
      continue;
    }
    const JsonParse reply = ParseJson(text);
    if (!reply.value || reply.value->AsObject() == nullptr) {
      std::fprintf(stderr, "%s: a reply that is not a JSON object (%s): %s\n", kTool,
                   reply.value ? "another value" : reply.error.c_str(), EscapeControlBytes(text).c_str());
      continue;
    }
    if (options.pid.empty()) {
      PrintInstance(*reply.value);
    } else {
      PrintStation(*reply.value);
    }
  }
  std::fflush(stdout);
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine line = ParseToolCommandLine(argc, argv, kOptions);
  if (const std::optional<int> status = AnswerCommonOptions(line, kTool, kUsage, false)) return *status;

  Options options;
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
      case kServer:
        options.server = option.value;
        break;
      case kId:
        options.id = option.value;
        break;
      case kPid: {
        auto pid = ParseDecimalU32(option.value);
        if (!pid || *pid == 0) return ReportUsageError(kTool, "--pid takes a process ID, a positive number");
        options.pid = std::to_string(*pid);
        break;
      }
      case kJson:
        options.json = true;
        break;
      case kWatch:
        options.watch = true;
        break;
      case kInterval: {
        auto seconds = ParseDecimalU32(option.value);
        if (!seconds || *seconds == 0 || *seconds > 86400) {
          return ReportUsageError(kTool, "--interval takes a number of seconds from 1 to 86400");
        }
        options.intervalSeconds = static_cast<int>(*seconds);
        break;
      }
      case kTimeout: {
        auto ms = ParseDecimalU32(option.value);
        if (!ms || *ms == 0 || *ms > 600000) {
          return ReportUsageError(kTool, "--timeout takes a number of milliseconds from 1 to 600000");
        }
        options.timeoutMs = static_cast<int>(*ms);
        break;
      }
    }
  }

  if (!options.id.empty() && !options.pid.empty()) return ReportUsageError(kTool, "--id and --pid exclude each other");

  BlockEndSignals();
  BusOptions busOptions = BusOptionsFromEnvironment();
  busOptions.url = options.server;
  busOptions.clientName = kTool;
  std::shared_ptr<BusConnection> bus;
  std::string error;
  if (FAILED(BusConnection::Connect(busOptions, &bus, &error))) {
    std::fprintf(stderr, "%s: cannot reach the bus at %s: %s\n", kTool, options.server.c_str(), error.c_str());
    return kExitNoBus;
  }
  if (!options.watch) return AskAndPrint(bus->Get(), options);

  // Rounds go on until SIGINT or SIGTERM; the wait between them ends at once on either.
  do {
    AskAndPrint(bus->Get(), options);
    std::printf("\n");
    std::fflush(stdout);
  } while (!WaitForEndFor(std::chrono::seconds(options.intervalSeconds)));
  return kExitOk;
}
