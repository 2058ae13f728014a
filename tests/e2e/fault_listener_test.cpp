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
