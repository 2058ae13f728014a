// A thousand connections in a row to the proxy's listener, each of them wrong in its own
// way: closed at once, reset, garbage, a message cut short. The proxy serves every one and
// then relays a client's whole messages as before.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "tests/e2e/fault_support.h"
#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kConnections = 1000;
constexpr std::uint16_t kFinalMessages = 50;

enum class Misuse { kCloseAtOnce, kReset, kGarbage, kCutShort };
constexpr Misuse kMisuses[] = {Misuse::kCloseAtOnce, Misuse::kReset, Misuse::kGarbage, Misuse::kCutShort};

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
  bool Send(const Bytes& bytes) {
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

// Random bytes, except that they never hold the ID of the final messages, so that whatever
// the proxy makes of them cannot pass for one.
Bytes Garbage(std::mt19937& random) {
  std::uniform_int_distribution<int> size(1, 600);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes bytes(static_cast<std::size_t>(size(random)));
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(random));
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    if (bytes[i] == 0x01 && bytes[i + 1] == 0x61) bytes[i] = 0x02;
  }
  return bytes;
}

class ListenerFaultTest : public StationTest {};

TEST_F(ListenerFaultTest, AThousandBadConnectionsInARowLeaveTheListenerServingWholeMessages) {
  // Tavelo's side without its own connection to the listener: the simulator is told a port
  // where nobody listens, so the listener is the test's alone.
  const std::uint16_t nowhere = test_support::PickFreeLoopbackPort();
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"# nothing to send"}, {"--proxy-port", std::to_string(nowhere)}));
  StartProxy();
  ASSERT_TRUE(Simulator().WaitFor("RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE"));
  ASSERT_TRUE(WaitUntil([] { return test_support::LoopbackPortAccepts(kProxyListenerPort); }));

  std::mt19937 random(14);  // fixed: a failure replays exactly
  for (int i = 0; i < kConnections; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i));
    ListenerClient client;
    ASSERT_TRUE(client.Connected());
    switch (kMisuses[i % std::size(kMisuses)]) {
      case Misuse::kCloseAtOnce:
        break;
      case Misuse::kReset:
        client.Reset();
        break;
      case Misuse::kGarbage:
        ASSERT_TRUE(client.Send(Garbage(random)));
        ASSERT_TRUE(client.FinishAndAwaitClose()) << "the proxy did not finish a connection of garbage";
        break;
      case Misuse::kCutShort:
        // A header that promises the largest layout, then the connection ends.
        ASSERT_TRUE(client.Send({0x07, 0x68, 0x6F, 0x25, 0x00, 0x01, 0x02}));
        break;
    }
    // Keep the proxy's output flowing, so that its transcript is whole.
    Follow(Proxy(), [](const std::string&) {}, std::chrono::milliseconds(1));
  }

  auto fromTavelo = BusClient().SubscribeSync(kNumberedTaveloSubject);
  {
    ListenerClient client;
    ASSERT_TRUE(client.Connected());
    Bytes whole;
    for (std::uint16_t n = 1; n <= kFinalMessages; ++n) {
      const Bytes message = NumberedTaveloMessage(n);
      whole.insert(whole.end(), message.begin(), message.end());
    }
    ASSERT_TRUE(client.Send(whole));
    EXPECT_TRUE(client.FinishAndAwaitClose());
  }
  std::vector<std::uint32_t> received;
  while (received.size() < kFinalMessages) {
    auto msg = test_support::NatsTestClient::Next(fromTavelo.get(), 10000);
    if (!msg) break;
    if (auto n = NumberOnBus(msg.get())) received.push_back(*n);
  }
  EXPECT_EQ(SequenceFault(received, 1, kFinalMessages), "");
  EXPECT_TRUE(Proxy().WaitFor(PaneLine("status", "Received 300 bytes from Tavelo")));

  ASSERT_FALSE(Proxy().Wait(std::chrono::milliseconds(0))) << "the proxy ended";
  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace e2e
