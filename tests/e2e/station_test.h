// StationTest: the base of the end-to-end tests. Each test gets a station of its own: a
// temporary CORVALE_ROOT (IDInfo.ini with process ID 42 and the peer host 127.0.0.1, the
// share folder for the EAM file), a nats-server child on a free loopback port for the bus,
// and the real programs of this build started on it: error-monitor, tavelo-sim and
// taveloproxy. The proxy's ports are its fixed ones (3940 and 23743), so these tests run
// one at a time (ctest RESOURCE_LOCK fixed_ports). When a test fails, the transcripts of
// every program are printed. Owner thread only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace e2e {

inline constexpr std::uint32_t kProxyProcessId = 42;
inline constexpr std::uint16_t kTaveloPort = 3940;
inline constexpr std::uint16_t kProxyListenerPort = 23743;

// The station's own address as the proxy finds it: this host's name looked up for IPv4,
// the first result in dotted form; empty when the name does not resolve.
std::string HostStationAddress();

// TSAN_OPTIONS for a taveloproxy child of a ThreadSanitizer build (other builds ignore it):
// the caller's options plus what Qt's uninstrumented libraries need. Every test that starts
// the proxy passes it.
std::string ProxyTsanOptions();

// "AA BB ..." for router-send and the simulator's scripts.
std::string HexText(const std::vector<std::uint8_t>& bytes);

// A C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC naming a text file by its Windows path at offset 75.
std::vector<std::uint8_t> SignalActivityMessage(const std::string& path);

class StationTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Each waits until its program says it is ready, and fails the test (fatally) if not.
  void StartErrorMonitor();
  // scriptLines: the simulator's scenario, one send a line; empty plays the built-in one.
  // extraArgs: further options of tavelo-sim (--record FILE).
  void StartSimulator(const std::vector<std::string>& scriptLines = {}, const std::vector<std::string>& extraArgs = {});
  // busUrl: the proxy's CORVALE_BUS_URL when it is not BusUrl() (a list of a cluster's servers).
  // environment: further "NAME=value" settings of the proxy's (the bus client's bounds, say).
  void StartProxy(const std::string& busUrl = {}, const std::vector<std::string>& environment = {});
  // The error monitor (unless running), the simulator, then the proxy; returns once the
  // simulator has the request message and has sent its response.
  void StartLink(const std::vector<std::string>& scriptLines = {}, const std::vector<std::string>& simulatorArgs = {});

  // Sends one message into the Message Router with router-send; fails unless it exits 0.
  void SendRouterMessage(const std::vector<std::uint8_t>& message, std::uint32_t sender);

  ProgramRun& Proxy() { return *m_proxy; }
  ProgramRun& Simulator() { return *m_simulator; }
  ProgramRun& Monitor() { return *m_monitor; }
  // Ends the simulator (SIGTERM) and forgets it; a later StartSimulator starts a new one.
  void StopSimulator();

  const std::filesystem::path& Root() const { return m_root; }
  const std::string& StationAddress() const { return m_stationAddress; }
  // The local file behind \\<station>\Corvale\Runtime\eam_msg0.txt.
  std::filesystem::path EamFile() const;
  // The station's own bus, or the servers given to UseBusUrl.
  std::string BusUrl() const { return m_busUrl.empty() ? m_bus->Url() : m_busUrl; }
  // Before any program starts: the programs and BusClient use these servers instead of the
  // station's own bus (a cluster of the test's, say).
  void UseBusUrl(std::string url) { m_busUrl = std::move(url); }
  // The station's own bus, to stop and restart it.
  test_support::NatsServer& Bus() { return *m_bus; }
  // A client of the test's own on the bus.
  test_support::NatsTestClient& BusClient();

 private:
  std::filesystem::path m_root;
  std::string m_stationAddress;
  std::unique_ptr<test_support::NatsServer> m_bus;
  std::string m_busUrl;
  std::unique_ptr<test_support::NatsTestClient> m_busClient;
  std::unique_ptr<ProgramRun> m_monitor;
  std::unique_ptr<ProgramRun> m_simulator;
  std::unique_ptr<ProgramRun> m_proxy;
  std::vector<std::unique_ptr<ProgramRun>> m_stoppedSimulators;
  int m_scriptCount = 0;
};

}  // namespace e2e
