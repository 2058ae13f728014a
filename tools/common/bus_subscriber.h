// A bus tool's one subscription: connects as the named client, subscribes to a subject with
// pending limits of its own and flushes, so that nothing published after Open returns is
// missed. The client library holds what arrives faster than the handler takes it in the
// subscription's queue, up to those limits; beyond them it drops messages and counts them.
// A watcher thread reads that count and says on standard error how many were dropped and when
// ("<tool>: 512 messages dropped between <time> and <time> (512 in all): ..."), so that a
// tool never loses silently. Close stops the deliveries and the watcher before the state that
// the handler writes to goes away, then ends the client library. For main() alone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <nats/nats.h>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_options.h"
#include "platform/bus/nats_handles.h"
#include "tools/common/tool_options.h"

struct PendingLimits {
  int messages;
  int bytes;
};

// What a tool's subscription holds before the client drops: far more than the client's
// defaults (65,536 messages, 64 MiB), so that a burst of 200,000 small router messages, which
// the server delivers faster than a tool writes its lines, waits whole. A tool's queue costs
// memory only while it is behind: 1,048,576 messages of a few hundred bytes each (subject,
// headers and payload) are some hundreds of MiB at worst, bounded by the 512 MiB of payload.
inline constexpr PendingLimits kToolPendingLimits{1'048'576, 512 * 1024 * 1024};

// The tools' --pending-messages and --pending-bytes, which set the limits above (to see the
// drop report at work, or to give a long capture more room).
inline constexpr const char* kPendingMessagesOption = "pending-messages";
inline constexpr const char* kPendingBytesOption = "pending-bytes";
// Their --help lines.
const char* PendingLimitsHelp();
// A limit's value, 1 to 2^31 - 1; nullopt for anything else.
std::optional<int> ParsePendingLimit(std::string_view text);
// Sets the limit that one of those options names (isMessages: --pending-messages, else
// --pending-bytes); nullopt when it was taken, else the usage error's exit status (reported).
std::optional<int> TakePendingLimit(std::string_view tool, bool isMessages, const std::string& value,
                                    PendingLimits& limits);

class CBusSubscriber {
 public:
  CBusSubscriber() = default;
  ~CBusSubscriber() { Close(); }
  CBusSubscriber(const CBusSubscriber&) = delete;
  CBusSubscriber& operator=(const CBusSubscriber&) = delete;

  // False after printing "<tool>: cannot reach the bus at ..." or "<tool>: cannot
  // subscribe at ..." to standard error. options: where and how to connect (ToolBusOptions).
  bool Open(const char* tool, const BusOptions& options, const char* subject, natsMsgHandler handler, void* closure,
            PendingLimits limits = kToolPendingLimits);
  struct Losses {
    std::int64_t dropped = 0;  // by the client, its queue full
    int unshown = 0;           // still in the queue when the deliveries stopped
  };
  // Stops the deliveries and the watcher; says what was dropped since the watcher's last line
  // and, when anything was, one line with the total. Nothing before Open (or a second time).
  Losses Close();

 private:
  // The client's count for the subscription; -1 when it cannot be read.
  std::int64_t ReadDropped() const;
  // Prints the line for the drops since the last one, when there are new ones.
  void ReportNewDrops();
  void Watch(std::stop_token stop);

  std::string m_tool;
  PendingLimits m_limits{};
  std::shared_ptr<BusConnection> m_bus;
  NatsSubscriptionPtr m_subscription;
  std::int64_t m_reportedDrops = 0;  // the watcher's, and Close's once the watcher has ended
  std::string m_lastCheckTime;
  std::mutex m_wakeLock;
  std::condition_variable_any m_wake;
  std::jthread m_watcher;  // last: it stops before what it reads
};
