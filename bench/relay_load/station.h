// One relay under measurement with everything around it: its own nats-server child, the
// router's side on the bus, Tavelo's side on TCP, and the relay process itself (the real
// taveloproxy or raw-relay). Each phase of the benchmark is one call; each returns its
// figures and leaves a note in failures() for every lost, duplicated, reordered or corrupt
// message. The bus alone is a station too: no relay and no Tavelo, its publisher's messages
// go through the same kind of server straight to its subscriber, in either direction's
// size; that is the most any relay of the two hops could carry.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/relay_load/bus_side.h"
#include "bench/relay_load/flow.h"
#include "bench/relay_load/relay_process.h"
#include "bench/relay_load/tavelo_side.h"
#include "tests/support/child_process.h"

namespace relay_load {

enum class Direction { kToTavelo, kToRouter };

struct Case {
  Direction direction;
  FlowKind kind;
};

struct SaturationFigures {
  std::uint64_t messages = 0;
  double rate = 0;            // messages per second
  double relayCpu100k = 0;    // CPU seconds per 100,000 messages
  double serverCpu100k = 0;
  double rssBeforeMb = 0, rssAfterMb = 0;
};

struct LatencyFigures {
  double p50 = -1, p99 = -1, p999 = -1;  // microseconds
};

struct BurstFigures {
  std::uint64_t sent = 0, received = 0, lost = 0;
  double seconds = 0;
};

struct PauseFigures {
  std::uint64_t sentDuringPause = 0;
  std::uint64_t relayedWithin100ms = 0;
  double maxLatencyMs = 0;
};

// Both directions saturated at once: each one's rate over the time both ran.
struct BothWaysFigures {
  double toTavelo = 0, toRouter = 0;  // messages per second
};

struct StallFigures {
  std::uint64_t published = 0;
  double rssBeforeMb = 0, rssAfterMb = 0;
  CRelayProcess::StopResult stop;
};

enum class RelayKind { kProxy, kRawRelay, kBusAlone };

struct StationOptions {
  RelayKind relay = RelayKind::kProxy;
  std::string binDir;           // taveloproxy, raw-relay
  std::string perfPrefix;       // non-empty: perf record -g the relay in each saturation phase
  std::uint16_t taveloPort = 3940;   // the proxy's are fixed; the raw relay takes any
  std::uint16_t listenPort = 23743;
};

class CStation {
 public:
  explicit CStation(StationOptions options);  // throws std::runtime_error
  ~CStation();

  const char* Name() const;
  std::string ProxyDrops();
  bool IsProxy() const { return m_options.relay == RelayKind::kProxy; }
  bool IsBusAlone() const { return m_options.relay == RelayKind::kBusAlone; }
  // Starts the relay and brings the link up. taveloReads false: Tavelo accepts and never
  // reads (only StopRelay and the stall figures make sense then). For the bus alone: nothing
  // to start.
  void StartRelay(bool taveloReads);
  CRelayProcess::StopResult StopRelay();

  // The relay's figures are -1 for the bus alone.
  SaturationFigures Saturate(const Case& c, std::uint64_t count);
  // count messages each way at full speed at the same time.
  BothWaysFigures BothWays(const Case& toTavelo, const Case& toRouter, std::uint64_t count);
  LatencyFigures Latency(const Case& c, std::uint64_t count, double perSecond);
  BurstFigures Burst(const FlowKind& kind, std::uint64_t count);
  // Both directions at perSecond for seconds; the relay's standard output is not read for
  // pauseSeconds in the middle. [0]: router to Tavelo, [1]: Tavelo to router.
  std::vector<PauseFigures> PausedOutput(const FlowKind& toTavelo, const FlowKind& toRouter, double perSecond,
                                         double seconds, double pauseSeconds);
  // With a relay started by StartRelay(false): count router messages at full speed, then
  // SIGTERM.
  StallFigures Stall(const FlowKind& kind, std::uint64_t count);

  std::uint64_t MonitorReports() const { return m_bus->MonitorReports(); }
  // The station's own bus, for a client of the caller's (the status poller).
  std::string BusUrl() const { return "nats://127.0.0.1:" + std::to_string(m_busPort); }
  const std::vector<std::string>& Failures() const { return m_failures; }

 private:
  CFlow& NewFlow(const FlowKind& kind, std::uint64_t capacity);
  void Check(const std::string& what, CFlow& flow);
  void Probe();
  // Sends count messages of flow at full speed, a window of them in flight, and waits for them.
  void SaturateFlow(Direction direction, CFlow& flow, std::uint64_t count);
  // Whether messages of this direction leave from the bus (the router's side, or either
  // direction for the bus alone) rather than from Tavelo's side.
  bool FromBus(Direction direction) const { return direction == Direction::kToTavelo || IsBusAlone(); }
  // Sends message seq of flow from the right side; false when the send failed.
  bool SendOne(Direction direction, CFlow& flow, std::uint64_t seq, CRouterPublisher* publisher);
  // The perf record file of this relay for a phase ("6", "both"), empty when none is wanted.
  std::string PerfFile(const std::string& phase) const;
  void PacedRun(Direction direction, CFlow& flow, std::uint64_t count, double perSecond);
  std::string Diagnostics();

  StationOptions m_options;
  std::filesystem::path m_root;
  std::uint16_t m_busPort = 0;
  std::unique_ptr<test_support::ChildProcess> m_server;
  std::unique_ptr<CBusSide> m_bus;
  std::unique_ptr<CTaveloSide> m_tavelo;
  std::unique_ptr<CRelayProcess> m_relay;
  std::vector<std::unique_ptr<CFlow>> m_flows;  // kept: a late arrival still finds its flow
  std::vector<std::string> m_failures;
  int m_starts = 0;
};

}  // namespace relay_load
