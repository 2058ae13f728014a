// A picture of how a running proxy is doing, as its status on the bus shows it: what crossed
// each way since the start, what was dropped and why, the Tavelo link's state and since when,
// the heartbeats sent, the bus reconnects and the last Error line. Plain data, taken by the
// controller and written out by the bus layer; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

enum class TaveloLinkState : std::uint8_t {
  kNotConnected,  // no send to Tavelo has been made yet
  kConnected,     // the last send to Tavelo went out
  kLost,          // the last send to Tavelo failed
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

struct ProxyStatusSnapshot {
  std::int64_t startedUnixMs = 0;
  std::uint64_t routerToTaveloMessages = 0;
  std::uint64_t routerToTaveloBytes = 0;
  std::uint64_t taveloToRouterMessages = 0;
  std::uint64_t taveloToRouterBytes = 0;
  // Drops by cause.
  std::uint64_t droppedRouterBacklog = 0;  // router deliveries the relay could not take in time
  std::uint64_t droppedTaveloSend = 0;     // blocks that could not be sent to Tavelo
  std::uint64_t droppedRouterSubmit = 0;   // Tavelo messages the router did not take
  std::uint64_t droppedReports = 0;        // lines the Error Monitor's queue could not take
  TaveloLinkState linkState = TaveloLinkState::kNotConnected;
  std::int64_t linkSinceUnixMs = 0;  // when linkState last changed; 0 while not connected
  std::uint64_t heartbeatsSent = 0;
  std::uint64_t busReconnects = 0;
  std::string lastErrorLine;        // the text of the last Error pane line, "" if none
  std::int64_t lastErrorUnixMs = 0;  // its time; 0 if none
};
