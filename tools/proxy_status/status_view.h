// What proxy-status reads from a TaveloProxy's status reply: who the instance is (its
// heading), its counters, and the lines it prints of them; the rates between two readings for
// --watch. A reply is either a $SRV.STATS reply (the status object is the data of its "status"
// endpoint) or a station's own status object (--pid). Pure functions: safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The causes of the status object's "dropped" member that count lost messages, in the order
// the status lines name them.
inline constexpr const char* kDropCauses[] = {"router_backlog", "tavelo_send", "router_submit", "reports",
                                              "tavelo_unreachable"};
inline constexpr std::size_t kDropCauseCount = sizeof kDropCauses / sizeof kDropCauses[0];

struct InstanceStatus {
  // Tells the same instance apart from round to round: the service instance id, or (for a
  // station's own object, which has none) its host and process ID.
  std::string key;
  std::string heading;  // the first line printed for the instance
  bool hasData = false;  // false: a $SRV.STATS reply without status data
  // Station labels for the Prometheus text.
  std::string host;
  std::string corvaleRoot;
  std::string processId;
  std::string pid;
  // Counters (0 when missing).
  std::uint64_t routerToTaveloMessages = 0;
  std::uint64_t routerToTaveloBytes = 0;
  std::uint64_t taveloToRouterMessages = 0;
  std::uint64_t taveloToRouterBytes = 0;
  std::uint64_t dropped[kDropCauseCount] = {};
  std::uint64_t reportsWithoutMember = 0;
  std::uint64_t taveloUnacknowledgedBytes = 0;
  std::uint64_t taveloReconnects = 0;
  std::uint64_t heartbeatsSent = 0;
  std::uint64_t busReconnects = 0;
  std::string linkState;  // "connected", "lost", "not connected"; "" when missing
  std::vector<std::string> lines;  // the status lines below the heading, without their LF

  std::uint64_t DroppedInAll() const;
};

struct StatusParse {
  std::optional<InstanceStatus> status;
  std::string error;  // when status is empty: why the reply could not be read
};

// stationObject: the reply is a station's own status object rather than a $SRV.STATS reply.
StatusParse ReadInstanceStatus(std::string_view reply, bool stationObject);

// The --watch line of the rates between two readings of one instance, seconds apart:
//   "  rates            : router -> Tavelo 12.0 msg/s 580.0 B/s, Tavelo -> router 1.0 msg/s
//    410.0 B/s, 0 dropped (0.0/s)"
// A reading whose counters went back (the instance started again) gives no rates but says so.
std::string RatesLine(const InstanceStatus& previous, const InstanceStatus& current, double seconds);
// The line of an instance seen for the first time.
std::string FirstRatesLine();
