// proxy-status: asks every TaveloProxy on the bus (or one, by its instance id or its process
// ID) for its status through the bus's service discovery or the station's own status subject,
// and prints it once, again and again with the rates between rounds (--watch), or as
// Prometheus text (--prometheus).
//   proxy-status [-s URL] [--id ID | --pid PID] [--json | --prometheus] [--watch] [--interval SECONDS] [--timeout MS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/nats_handles.h"
#include "platform/bus/bus_wire.h"
#include "tools/common/bus_subscriber.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"
#include "tools/common/tool_text.h"
#include "tools/proxy_status/prometheus_text.h"
#include "tools/proxy_status/status_view.h"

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
    "Options:\n"
    "      --id=ID          only the instance with this id (as listed by a first run)\n"
    "      --pid=PID        only the instance with this process ID (pid= of a first run; on a\n"
    "                       bus of many hosts, each host's instance with that process ID)\n"
    "      --json           print each instance's reply as the JSON it sent, one line each\n"
    "      --prometheus     print the counters in the Prometheus text format, for\n"
    "                       node_exporter's textfile collector\n"
    "      --watch          ask again and again until interrupted or the output is closed;\n"
    "                       each round starts with its time (RFC 3339) and gives each\n"
    "                       instance's rates since the last round: messages and bytes a\n"
    "                       second each way, and drops\n"
    "      --interval=SECS  seconds between the rounds of --watch (default 2)\n"
    "      --timeout=MS     how long to wait for replies (default 1000)\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Exit status: 0 when at least one instance answered (with --watch: on SIGINT, SIGTERM or\n"
    "a closed output), 1 when the bus cannot be reached or no instance answered, 2 on a usage\n"
    "error, 3 when replies were dropped by the client.\n";

enum OptionKey { kId = kFirstToolOptionKey, kPid, kJson, kPrometheus, kWatch, kInterval, kTimeout };
const ToolOption kOptions[] = {
    {"id", true, kId},         {"pid", true, kPid},           {"json", false, kJson},
    {"prometheus", false, kPrometheus}, {"watch", false, kWatch}, {"interval", true, kInterval},
    {"timeout", true, kTimeout},
};

// The reply inbox's queue: a reply per instance, a few KiB each; a bus of thousands of
// stations fits many times over.
constexpr PendingLimits kReplyPendingLimits{65536, 64 * 1024 * 1024};

struct Options {
  std::string id;
  std::string pid;  // decimal; asks the station's own status subject
  bool json = false;
  bool prometheus = false;
  bool watch = false;
  int intervalSeconds = 2;
  int timeoutMs = 1000;
};

struct Replies {
  std::vector<std::string> texts;
  std::int64_t dropped = 0;  // by the client, the inbox's queue full
};

// The replies of every instance that answers within timeoutMs; with an id, the first one. With
// a pid, the status objects that the station's own subject gives (one per host where that
// process ID runs a proxy); otherwise the $SRV.STATS replies.
Replies AskStats(natsConnection* connection, const Options& options) {
  std::string subject = std::string("$SRV.STATS.") + kServiceName;
  if (!options.id.empty()) subject += "." + options.id;
  if (!options.pid.empty()) subject = std::string(kStatusSubject) + "." + options.pid;
  char inbox[128];
  std::snprintf(inbox, sizeof inbox, "_INBOX.proxy_status.%d.%lld", static_cast<int>(getpid()),
                static_cast<long long>(std::chrono::steady_clock::now().time_since_epoch().count()));
  natsSubscription* raw = nullptr;
  Replies replies;
  if (natsConnection_SubscribeSync(&raw, connection, inbox) != NATS_OK) return replies;
  NatsSubscriptionPtr subscription(raw);
  natsSubscription_SetPendingLimits(raw, kReplyPendingLimits.messages, kReplyPendingLimits.bytes);
  natsConnection_PublishRequest(connection, subject.c_str(), inbox, nullptr, 0);
  natsConnection_Flush(connection);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMs);
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    natsMsg* message = nullptr;
    const natsStatus s = natsSubscription_NextMsg(&message, subscription.get(), left);
    // The client tells once that it dropped some; the replies after go on.
    if (s == NATS_SLOW_CONSUMER) continue;
    if (s != NATS_OK) break;
    NatsMsgPtr owned(message);
    replies.texts.emplace_back(natsMsg_GetData(message), static_cast<std::size_t>(natsMsg_GetDataLength(message)));
    if (!options.id.empty()) break;
  }
  natsSubscription_GetDropped(subscription.get(), &replies.dropped);
  return replies;
}

// The readable replies; the others are named on stderr.
std::vector<InstanceStatus> ReadReplies(const std::vector<std::string>& texts, const Options& options) {
  std::vector<InstanceStatus> instances;
  for (const std::string& text : texts) {
    StatusParse parse = ReadInstanceStatus(text, !options.pid.empty());
    if (!parse.status) {
      std::fprintf(stderr, "%s: a reply that is not a JSON object (%s): %s\n", kTool, parse.error.c_str(),
                   EscapeControlBytes(text).c_str());
      continue;
    }
    instances.push_back(std::move(*parse.status));
  }
  return instances;
}

// What --watch keeps from one round to the next: each instance's last reading and when.
struct WatchMemory {
  std::map<std::string, std::pair<InstanceStatus, std::chrono::steady_clock::time_point>> last;
};

// One round; the exit status it earns: 0 when at least one instance answered.
int AskAndPrint(natsConnection* connection, const std::string& servers, const Options& options, WatchMemory* watch) {
  const auto askedAt = std::chrono::steady_clock::now();
  const std::string askedTime = Rfc3339Text(std::chrono::system_clock::now());
  const Replies replies = AskStats(connection, options);
  if (watch != nullptr && !options.json) std::printf("%s\n", askedTime.c_str());
  int status = kExitOk;
  if (replies.texts.empty()) {
    std::fprintf(stderr, "%s: no TaveloProxy answered at %s within %d ms\n", kTool, servers.c_str(),
                 options.timeoutMs);
    status = kExitNoBus;
  }
  if (replies.dropped > 0) {
    std::fprintf(stderr, "%s: %s: %lld replies dropped: the client's queue for them (%d messages, %d bytes) was full\n",
                 kTool, askedTime.c_str(), static_cast<long long>(replies.dropped), kReplyPendingLimits.messages,
                 kReplyPendingLimits.bytes);
    status = kExitIncomplete;
  }
  if (options.json) {
    for (const std::string& text : replies.texts) std::printf("%s\n", EscapeControlBytes(text).c_str());
    std::fflush(stdout);
    return status;
  }
  const std::vector<InstanceStatus> instances = ReadReplies(replies.texts, options);
  if (options.prometheus) {
    std::fputs(PrometheusText(instances).c_str(), stdout);
    std::fflush(stdout);
    return status;
  }
  for (const InstanceStatus& instance : instances) {
    std::printf("%s\n", instance.heading.c_str());
    for (const std::string& line : instance.lines) std::printf("%s\n", line.c_str());
    if (watch == nullptr || !instance.hasData) continue;
    const auto previous = watch->last.find(instance.key);
    if (previous == watch->last.end()) {
      std::printf("%s\n", FirstRatesLine().c_str());
    } else {
      const double seconds = std::chrono::duration<double>(askedAt - previous->second.second).count();
      std::printf("%s\n", RatesLine(previous->second.first, instance, seconds).c_str());
    }
    watch->last[instance.key] = {instance, askedAt};
  }
  std::fflush(stdout);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine line = ParseBusToolCommandLine(argc, argv, kOptions);
  if (const std::optional<int> status = AnswerCommonOptions(line, kTool, kUsage, false)) return *status;
  if (const std::optional<int> status = ApplyBusCommandLine(line, kTool)) return *status;

  Options options;
  for (const ParsedOption& option : line.options) {
    switch (option.key) {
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
      case kPrometheus:
        options.prometheus = true;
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
  if (options.prometheus && options.json) return ReportUsageError(kTool, "--prometheus and --json exclude each other");
  // One file of the textfile collector is one reading: a timer or cron runs the tool again.
  if (options.prometheus && options.watch) return ReportUsageError(kTool, "--prometheus and --watch exclude each other");

  BlockEndSignals();
  const BusOptions busOptions = ToolBusOptions(kTool);
  const std::string servers = ServerListForLog(busOptions.url);
  std::shared_ptr<BusConnection> bus;
  std::string error;
  if (FAILED(BusConnection::Connect(busOptions, &bus, &error))) {
    std::fprintf(stderr, "%s: cannot reach the bus at %s: %s\n", kTool, servers.c_str(), error.c_str());
    return kExitNoBus;
  }
  if (!options.watch) return AskAndPrint(bus->Get(), servers, options, nullptr);

  // Rounds go on until SIGINT or SIGTERM, or until the reader of the output has gone (as
  // `| head` leaves it); the wait between them ends at once on any of these.
  IgnoreBrokenPipe();
  WatchMemory memory;
  while (true) {
    AskAndPrint(bus->Get(), servers, options, &memory);
    std::printf("\n");
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) break;
    if (WaitForEndOrClosedOutput(std::chrono::seconds(options.intervalSeconds)) != EndWait::kTimeout) break;
  }
  return kExitOk;
}
