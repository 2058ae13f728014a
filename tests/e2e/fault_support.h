// What the fault tests share: traffic that numbers its messages both ways, so that a test
// can tell loss, duplicates and reordering apart; a router member that publishes such
// traffic on a thread of its own; nats-server nodes of a cluster with their monitoring
// port; a Tavelo that accepts and never reads; the resident memory of a process.
// Owner thread only unless a method says otherwise.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/program_run.h"
#include "tests/e2e/station_test.h"
#include "tests/support/child_process.h"
#include "tests/support/nats_test_client.h"

namespace e2e {

// Router to Tavelo: C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8117, passed on whole (26 bytes), its
// number little-endian in the first four body bytes.
inline constexpr std::uint16_t kNumberedRouterId = 0x8117;
inline constexpr const char* kNumberedRouterSubject = "corvale.router.8117";
std::vector<std::uint8_t> NumberedRouterMessage(std::uint32_t number);
// The number of a simulator line that shows such a message arriving; nullopt for any other line.
std::optional<std::uint32_t> NumberAtTavelo(const std::string& simulatorLine);

// Tavelo to router: C_MSG_ID_TRAINING_INITIATED_RESPONSE (6 bytes), its number in the body.
inline constexpr const char* kNumberedTaveloSubject = "corvale.router.6101";
std::vector<std::uint8_t> NumberedTaveloMessage(std::uint16_t number);
// The number of such a message as it reaches the bus; nullopt for anything else.
std::optional<std::uint32_t> NumberOnBus(natsMsg* msg);
// The number of a simulator line that shows such a message sent; nullopt for any other line.
std::optional<std::uint32_t> NumberSentByTavelo(const std::string& simulatorLine);
// A simulator script: numbers first .. first + count - 1, `gapMs` apart.
std::vector<std::string> NumberedTaveloScript(std::uint16_t first, std::uint16_t count, std::uint32_t gapMs);

// Empty when `received` rises strictly (no duplicate, nothing out of order) and holds every
// number from `from` to `to`; otherwise what is wrong, for the failure message.
std::string SequenceFault(const std::vector<std::uint32_t>& received, std::uint32_t from, std::uint32_t to);

// Reads the program's standard output for `wait`, handing each line to `observe`; keeps a
// program that writes a line per message from blocking on a full pipe.
void Follow(ProgramRun& run, const std::function<void(const std::string&)>& observe, std::chrono::milliseconds wait);

// Numbered traffic both ways as the test sees it: the router numbers that reached Tavelo
// (from the simulator's lines), the Tavelo numbers that reached a member of the bus (from
// `fromTavelo`, a subscription to kNumberedTaveloSubject) and the highest number the
// simulator has sent. Pump reads all three, and drains the proxy's output on the way.
class TwoWayTraffic {
 public:
  TwoWayTraffic(ProgramRun& simulator, ProgramRun& proxy, natsSubscription* fromTavelo)
      : m_simulator(simulator), m_proxy(proxy), m_fromTavelo(fromTavelo) {}

  void Pump(std::chrono::milliseconds wait);
  // Pumps until `done` holds; false when `timeout` passes first.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = kEventTimeout);

  const std::vector<std::uint32_t>& AtTavelo() const { return m_atTavelo; }
  const std::vector<std::uint32_t>& OnBus() const { return m_onBus; }
  std::uint32_t SentByTavelo() const { return m_sentByTavelo; }
  bool ScenarioPlayed() const { return m_scenarioPlayed; }

 private:
  ProgramRun& m_simulator;
  ProgramRun& m_proxy;
  natsSubscription* m_fromTavelo;
  std::vector<std::uint32_t> m_atTavelo;
  std::vector<std::uint32_t> m_onBus;
  std::uint32_t m_sentByTavelo = 0;
  bool m_scenarioPlayed = false;
};

// Another member of the Message Router: publishes numbered router messages (sender 7),
// one every `gap`, from its own thread and its own bus connection, until Stop.
class NumberedRouterPublisher {
 public:
  NumberedRouterPublisher(const std::string& busUrl, std::chrono::milliseconds gap);
  ~NumberedRouterPublisher() { Stop(); }
  NumberedRouterPublisher(const NumberedRouterPublisher&) = delete;
  NumberedRouterPublisher& operator=(const NumberedRouterPublisher&) = delete;

  // The number the next publish will carry (the first is 1). Any thread.
  std::uint32_t NextNumber() const { return m_next.load(); }
  // Ends the thread once the message in hand is out; returns the last number published.
  std::uint32_t Stop();
  // True while its connection to the bus is up. Any thread.
  bool Connected() const;

 private:
  void Run();

  test_support::NatsTestClient m_client;
  std::chrono::milliseconds m_gap;
  std::atomic<std::uint32_t> m_next{1};
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

// One nats-server of a test's own: a client port, a monitoring port and, for a cluster, a
// route port and the routes to the others. Start blocks until the client port accepts.
class BusNode {
 public:
  BusNode();
  std::uint16_t ClientPort() const { return m_clientPort; }
  std::uint16_t RoutePort() const { return m_routePort; }
  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_clientPort); }

  // routesTo: the route ports of the cluster's other nodes (empty: a lone server).
  // Throws std::runtime_error when the server does not come up.
  void Start(const std::vector<std::uint16_t>& routesTo);
  // SIGKILL, as a crash: no goodbye to its clients or routes.
  void Kill();
  // SIGSTOP, as a hung host: it reads and answers nothing, and every connection stays up.
  // Thaw lets it go on; a frozen node is killed when the node goes.
  void Freeze();
  void Thaw();
  // True when the node lists a client named `name` that subscribes to `subject`.
  bool HasClientSubscribedTo(const std::string& name, const std::string& subject) const;

 private:
  std::uint16_t m_clientPort;
  std::uint16_t m_routePort;
  std::uint16_t m_monitorPort;
  std::unique_ptr<test_support::ChildProcess> m_process;
};

// The body of GET `path` from address:port (HTTP/1.0: the server closes at the end); empty
// when it cannot be had.
std::string HttpGet(const std::string& address, std::uint16_t port, const std::string& path);
// True when a server's connection list (/connz?subs=1) shows a client named `name` that
// subscribes to `subject`.
bool ListsClientSubscribedTo(const std::string& connections, const std::string& name, const std::string& subject);

// Polls `condition` every 20 ms until it holds or `timeout` passes.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kEventTimeout);

// A Tavelo that takes the proxy's connection and never reads from it: listens on
// 127.0.0.1:port with a small receive buffer, so that the proxy's sends soon stop.
class SilentTavelo {
 public:
  explicit SilentTavelo(std::uint16_t port);
  ~SilentTavelo();
  SilentTavelo(const SilentTavelo&) = delete;
  SilentTavelo& operator=(const SilentTavelo&) = delete;

  bool Listening() const { return m_listener >= 0; }
  // Accepts the next connection (kept open, never read); false at the deadline.
  bool Accept(std::chrono::milliseconds timeout = kEventTimeout);

 private:
  int m_listener = -1;
  std::vector<int> m_connections;
};

// A client socket of the test's, connected to the proxy's listener.
class ListenerClient {
 public:
  ListenerClient() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kProxyListenerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_connected = m_fd >= 0 && ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~ListenerClient() {
    if (m_fd >= 0) ::close(m_fd);
  }
  ListenerClient(const ListenerClient&) = delete;
  ListenerClient& operator=(const ListenerClient&) = delete;

  bool Connected() const { return m_connected; }
  bool Send(const std::vector<std::uint8_t>& bytes) {
    return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Closing with a zero linger sends a reset instead of an orderly close.
  void Reset() {
    const linger hard{1, 0};
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(m_fd);
    m_fd = -1;
  }
  // Ends the sending side and waits for the proxy to close its end: it has read and handled
  // everything sent, and gone back to accepting.
  bool FinishAndAwaitClose(std::chrono::milliseconds timeout = kEventTimeout) {
    ::shutdown(m_fd, SHUT_WR);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char sink[256];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      const ssize_t n = ::recv(m_fd, sink, sizeof sink, 0);
      if (n <= 0) return true;
    }
  }

 private:
  int m_fd;
  bool m_connected = false;
};

// VmRSS of /proc/<pid>/status in KiB; nullopt when it cannot be read.
std::optional<long> ResidentKiB(pid_t pid);

}  // namespace e2e
