// error-monitor: the training system's Error Monitor as a program a person runs. Answers
// every addmember request (an empty reply admits the member) and prints one line per event:
//   <time> <kind> <member>: <text>
// kind is text, error, addmember or removemember; for the last two the text is "id N".
// Lines go to stdout (flushed each) and, with --log, are appended to a file too.
//
// Threads: main waits for SIGINT / SIGTERM; the NATS delivery thread runs OnMonitorMessage,
// one message at a time, and is the only writer of the output.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/bus_wire.h"
#include "tools/common/bus_subscriber.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_support.h"

namespace {

constexpr const char* kTool = "error-monitor";

constexpr const char* kUsageHead =
    "Usage: error-monitor [OPTION]...\n"
    "Answers Error Monitor members on the bus and prints their reports, one line each:\n"
    "<time> <text|error|addmember|removemember> <member>: <text>\n"
    "with the time in RFC 3339, with the zone offset.\n"
    "\n"
    "Options:\n";
constexpr const char* kUsageOwn = "      --log=FILE        also append every line to FILE\n";
constexpr const char* kUsageTail =
    "  -h, --help            display this help and exit\n"
    "      --version         output version information and exit\n"
    "\n"
    "Reports that arrive faster than the monitor writes them wait in the client's queue for\n"
    "it, up to --pending-messages and --pending-bytes; beyond those the client drops them, and\n"
    "the monitor says on standard error how many and when.\n"
    "\n"
    "Exit status: 0 on SIGINT or SIGTERM, 1 when the bus cannot be reached, 2 for bad\n"
    "arguments or a log file that cannot be opened, 3 when reports were dropped.\n";

std::string Usage() {
  return std::string(kUsageHead) + kUsageOwn + PendingLimitsHelp() + kUsageTail;
}

enum OptionKey { kLog = kFirstToolOptionKey, kPendingMessages, kPendingBytes };
const ToolOption kOptions[] = {
    {"log", true, kLog},
    {kPendingMessagesOption, true, kPendingMessages},
    {kPendingBytesOption, true, kPendingBytes},
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

struct MonitorState {
  std::unique_ptr<std::FILE, FileCloser> log;
};

std::string_view Header(natsMsg* msg, const char* name) {
  const char* value = nullptr;
  if (natsMsgHeader_Get(msg, name, &value) != NATS_OK || value == nullptr) return {};
  return value;
}

void WriteLine(MonitorState& state, const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  if (state.log) {
    std::fputs(line.c_str(), state.log.get());
    std::fflush(state.log.get());
  }
}

void OnMonitorMessage(natsConnection* connection, natsSubscription*, natsMsg* raw, void* closure) {
  NatsMsgPtr msg(raw);
  try {
    auto& state = *static_cast<MonitorState*>(closure);
    std::string_view subject = natsMsg_GetSubject(raw);
    std::string_view payload(natsMsg_GetData(raw), static_cast<std::size_t>(natsMsg_GetDataLength(raw)));

    std::string kind;
    std::string member;
    std::string text;
    if (subject == kAddMemberSubject || subject == kRemoveMemberSubject) {
      kind = subject == kAddMemberSubject ? "addmember" : "removemember";
      member = std::string(payload.empty() ? Header(raw, kMemberHeader) : payload);
      text = "id " + std::string(Header(raw, kMemberIdHeader));
      if (subject == kAddMemberSubject && natsMsg_GetReply(raw) != nullptr) {
        natsConnection_Publish(connection, natsMsg_GetReply(raw), nullptr, 0);
      }
    } else if (subject == kReportTextSubject || subject == kReportErrorSubject) {
      kind = subject == kReportTextSubject ? "text" : "error";
      member = std::string(Header(raw, kMemberHeader));
      // The payload carries the text's NUL; the line does not.
      if (!payload.empty() && payload.back() == '\0') payload.remove_suffix(1);
      text = std::string(payload);
    } else {
      return;
    }
    std::string line = Rfc3339Text(std::chrono::system_clock::now()) + " " + kind + " " + EscapeControlBytes(member) + ": " + EscapeControlBytes(text) + "\n";
    WriteLine(state, line);
  } catch (...) {
    // Out of memory for one line: that line is lost, the monitor goes on.
  }
}

}  // namespace

int main(int argc, char** argv) {
  const ParsedCommandLine line = ParseBusToolCommandLine(argc, argv, kOptions);
  if (const std::optional<int> status = AnswerCommonOptions(line, kTool, Usage().c_str(), false)) return *status;
  if (const std::optional<int> status = ApplyBusCommandLine(line, kTool)) return *status;
  std::string logPath;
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
      case kLog:
        // An empty name would silently run without the log that was asked for.
        if (option.value.empty()) return ReportUsageError(kTool, "--log takes a file name");
        logPath = option.value;
        break;
    }
  }

  MonitorState state;
  if (!logPath.empty()) {
    state.log.reset(std::fopen(logPath.c_str(), "a"));
    if (!state.log) {
      std::fprintf(stderr, "error-monitor: cannot open log file '%s': %s\n", logPath.c_str(), std::strerror(errno));
      return kExitUsage;
    }
  }

  BlockEndSignals();
  const BusOptions options = ToolBusOptions(kTool);
  CBusSubscriber subscriber;
  if (!subscriber.Open(kTool, options, kErrorMonitorWildcardSubject, &OnMonitorMessage, &state, limits)) {
    return kExitNoBus;
  }
  std::printf("error-monitor: listening on %s\n", ServerListForLog(options.url).c_str());
  std::fflush(stdout);

  WaitForEnd();
  // Stop the deliveries before the state they write to goes.
  const CBusSubscriber::Losses losses = subscriber.Close();
  if (losses.unshown > 0) {
    std::fprintf(stderr, "%s: %d reports received were not yet shown when the monitor ended\n", kTool,
                 losses.unshown);
  }
  return losses.dropped > 0 ? kExitIncomplete : kExitOk;
}
