// Measures how long the real taveloproxy takes to end after SIGTERM, from the signal to its
// exit, in five states: the link up with the heartbeat running; Tavelo gone (the link lost,
// a reconnect tried); during the startup, while the connection attempts to a Tavelo that is
// not there still run (the signal is acted on once the event loop runs); and a bus server
// that has stopped reading (SIGSTOP), once idle and once under a flood from Tavelo. Uses the
// fixed ports 3940 and 23743, a nats-server child on a free port and tavelo-sim. Prints
// one line per state; see bench/README.md.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/nats_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using test_support::ChildProcess;

constexpr std::chrono::seconds kEventTimeout{15};
constexpr std::uint16_t kProxyListenerPort = 23743;

// A second Tavelo connection to the proxy's listener that sends C_MSG_ID_TRAINING_INITIATED_RESPONSE
// (6 bytes) back to back from a thread of its own until it is destroyed: every one is a
// publish and a report line on the bus.
class CTaveloFlood {
 public:
  CTaveloFlood() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kProxyListenerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_fd < 0 || ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to the proxy's listener");
    }
    m_thread = std::jthread([this](std::stop_token stop) {
      std::vector<unsigned char> burst;
      for (int i = 0; i < 1000; ++i) burst.insert(burst.end(), {0x01, 0x61, 0x06, 0x00, static_cast<unsigned char>(i), 0});
      while (!stop.stop_requested()) {
        if (::send(m_fd, burst.data(), burst.size(), MSG_NOSIGNAL) < 0) return;
      }
    });
  }
  ~CTaveloFlood() {
    m_thread.request_stop();
    ::shutdown(m_fd, SHUT_RDWR);
    m_thread.join();
    ::close(m_fd);
  }
  CTaveloFlood(const CTaveloFlood&) = delete;
  CTaveloFlood& operator=(const CTaveloFlood&) = delete;

 private:
  int m_fd;
  std::jthread m_thread;
};

std::string Program(const char* name) { return std::string(TAVELO_BIN_DIR) + "/" + name; }

void PrintStats(const char* what, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const double mean = std::accumulate(samples.begin(), samples.end(), 0.0) / static_cast<double>(samples.size());
  std::printf("%-44s n=%-3zu mean %8.2f ms  min %8.2f ms  max %8.2f ms\n", what, samples.size(), mean,
              samples.front(), samples.back());
}

class CStation {
 public:
  CStation() {
    char pattern[] = "/tmp/taveloproxy-stop-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_root = pattern;
    std::filesystem::create_directories(m_root / "c/Corvale/DataFiles");
    std::ofstream(m_root / "c/Corvale/DataFiles/IDInfo.ini")
        << "[PROCESS]\r\nTaveloProxy=42\r\n[TaveloProxy]\r\nPeerHost=127.0.0.1\r\n";
  }
  ~CStation() {
    m_proxy.reset();
    m_sim.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
  }

  void StartSimulator() {
    const std::vector<std::string> args;
    m_sim = std::make_unique<ChildProcess>(Program("tavelo-sim"), args);
    Expect(m_sim->WaitForStdout("listening on", kEventTimeout), "tavelo-sim did not start");
  }
  void StopSimulator() {
    m_sim->Signal(SIGTERM);
    m_sim->Wait(kEventTimeout);
    m_sim.reset();
  }
  void StartProxy() {
    m_proxy = std::make_unique<ChildProcess>(
        Program("taveloproxy"), std::vector<std::string>{}, ChildProcess::Output::kCapture,
        std::vector<std::string>{"CORVALE_ROOT=" + m_root.string(), "CORVALE_BUS_URL=" + m_bus.Url(),
                                 "QT_QPA_PLATFORM=offscreen"});
  }
  void WaitForProxy(const char* text) { Expect(m_proxy->WaitForStdout(text, kEventTimeout), text); }
  void FreezeBus() { m_bus.Freeze(); }
  void ThawBus() { m_bus.Thaw(); }

  // SIGTERM, then the time until the proxy has ended, to a millisecond.
  double TimeStop() {
    const auto start = Clock::now();
    m_proxy->Signal(SIGTERM);
    std::optional<int> status;
    while (!(status = m_proxy->Wait(std::chrono::milliseconds(0)))) {
      if (Clock::now() - start > kEventTimeout) throw std::runtime_error("the proxy did not end after SIGTERM");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms = Ms(Clock::now() - start).count();
    if (*status != 0) throw std::runtime_error("the proxy ended with status " + std::to_string(*status));
    m_proxy.reset();
    return ms;
  }

 private:
  static void Expect(const std::optional<std::string>& line, const std::string& what) {
    if (!line) throw std::runtime_error("waiting for: " + what);
  }

  std::filesystem::path m_root;
  test_support::NatsServer m_bus;
  std::unique_ptr<ChildProcess> m_sim;
  std::unique_ptr<ChildProcess> m_proxy;
};

void LinkUp(int runs) {
  std::vector<double> stops;
  CStation station;
  station.StartSimulator();
  for (int i = 0; i < runs; ++i) {
    station.StartProxy();
    station.WaitForProxy("SENDING SESSION TIME");
    stops.push_back(station.TimeStop());
  }
  PrintStats("SIGTERM to exit, link up, heartbeat on", stops);
}

void TaveloGone(int runs) {
  std::vector<double> stops;
  CStation station;
  for (int i = 0; i < runs; ++i) {
    station.StartSimulator();
    station.StartProxy();
    station.WaitForProxy("SENDING SESSION TIME");
    station.StopSimulator();
    station.WaitForProxy("Attempt to reconnect to server failed");
    stops.push_back(station.TimeStop());
  }
  PrintStats("SIGTERM to exit, Tavelo gone, link down", stops);
}

void DuringStartup(int runs) {
  std::vector<double> stops;
  CStation station;
  for (int i = 0; i < runs; ++i) {
    station.StartProxy();
    // Printed just before the first of the five attempts to reach Tavelo.
    station.WaitForProxy("Verified Master IP Address");
    stops.push_back(station.TimeStop());
  }
  PrintStats("SIGTERM to exit, in the connect attempts", stops);
}

// The bus server stopped (SIGSTOP) `frozenFor` before the signal: idle, or while Tavelo
// floods the proxy, so that its connections' socket buffers are full and writes wait (after
// the pings' bound the client has left the server and buffers instead).
void BusFrozen(int runs, bool flood, std::chrono::seconds frozenFor) {
  std::vector<double> stops;
  CStation station;
  for (int i = 0; i < runs; ++i) {
    station.StartSimulator();
    station.StartProxy();
    station.WaitForProxy("SENDING SESSION TIME");
    std::optional<CTaveloFlood> load;
    if (flood) load.emplace();
    station.FreezeBus();
    std::this_thread::sleep_for(frozenFor);
    stops.push_back(station.TimeStop());
    load.reset();
    station.ThawBus();
    station.StopSimulator();
  }
  const std::string what = std::string("SIGTERM to exit, bus frozen ") + std::to_string(frozenFor.count()) + " s, " +
                           (flood ? "Tavelo flooding" : "idle");
  PrintStats(what.c_str(), stops);
}

}  // namespace

int main() {
  for (std::uint16_t port : {std::uint16_t{3940}, std::uint16_t{23743}}) {
    if (test_support::LoopbackPortAccepts(port)) {
      std::fprintf(stderr, "stop_bench: port %u on 127.0.0.1 is in use by another program\n", port);
      return 1;
    }
  }
  try {
    LinkUp(5);
    TaveloGone(3);
    DuringStartup(3);
    BusFrozen(3, false, std::chrono::seconds(1));
    BusFrozen(3, true, std::chrono::seconds(1));
    BusFrozen(3, true, std::chrono::seconds(5));
    BusFrozen(3, true, std::chrono::seconds(10));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stop_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
