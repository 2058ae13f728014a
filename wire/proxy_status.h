// A picture of how a running proxy is doing, as its status on the bus shows it: which station
// it is, what crossed each way since the start, what was dropped and why, the Tavelo link's
// state and since when, the heartbeats sent, the reconnects and the last Error line. Plain
// data, taken by the controller and written out by the bus layer; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

enum class TaveloLinkState : std::uint8_t {
  kNotConnected,  // no connection to Tavelo has been made yet
  kConnected,     // a connection stands and no send has found it lost
  kLost,          // the last connection was lost and no reconnect has succeeded since
};

inline const char* TaveloLinkStateName(TaveloLinkState state) {
  switch (state) {
    case TaveloLinkState::kConnected:
      return "connected";
    case TaveloLinkState::kLost:
      return "lost";
    case TaveloLinkState::kNotConnected:
      break;
  }
  return "not connected";
}

// Which proxy answers: on a bus shared by many stations the status is worth little without it.
struct ProxyStation {
  std::uint32_t processId = 0;  // the station's process ID from its settings (0: none)
  std::int64_t osProcessId = 0;  // the program's process ID in its operating system
  std::string host;
  std::string corvaleRoot;
  std::string address;  // the verified station address, "" while none has verified
};

struct ProxyStatusSnapshot {
  ProxyStation station;
  std::int64_t startedUnixMs = 0;
  // Router messages whose block the kernel took whole on an established connection to Tavelo.
  std::uint64_t routerToTaveloMessages = 0;
  std::uint64_t routerToTaveloBytes = 0;
  std::uint64_t taveloToRouterMessages = 0;
  std::uint64_t taveloToRouterBytes = 0;
  // Drops by cause.
  std::uint64_t droppedRouterBacklog = 0;      // router deliveries the relay could not take in time
  std::uint64_t droppedTaveloSend = 0;         // blocks whose send to Tavelo failed
  std::uint64_t droppedTaveloUnreachable = 0;  // blocks not sent: no connection, and the reconnect failed
  std::uint64_t droppedRouterSubmit = 0;       // Tavelo messages the router did not take
  std::uint64_t droppedReports = 0;            // lines the Error Monitor's queue could not take
  std::uint64_t reportsWithoutMember = 0;      // lines told while no Error Monitor membership stood
  // Bytes the kernel took for Tavelo that it never acknowledged, thrown away with the
  // connections declared lost.
  std::uint64_t taveloUnacknowledgedBytes = 0;
  TaveloLinkState linkState = TaveloLinkState::kNotConnected;
  std::int64_t linkSinceUnixMs = 0;  // when linkState last changed; 0 while never connected
  std::uint64_t taveloReconnects = 0;  // connections to Tavelo made again after a loss or failed start
  std::uint64_t heartbeatsSent = 0;    // session-time messages the kernel took whole
  std::uint64_t busReconnects = 0;
  std::string lastErrorLine;        // the text of the last Error pane line, "" if none
  std::int64_t lastErrorUnixMs = 0;  // its time; 0 if none
};
