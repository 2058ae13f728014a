// The proxy's life: how it ends, and how it carries on when Tavelo goes away and comes back.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <utility>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

class LifecycleTest : public StationTest {};

struct StopCase {
  const char* name;
  int signal;
};
const StopCase kStopCases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}};

TEST_F(LifecycleTest, AStopSignalEndsTheProxyWithExitZeroAndClosesTheLink) {
  ASSERT_NO_FATAL_FAILURE(StartLink());
  bool first = true;
  for (const StopCase& c : kStopCases) {
    SCOPED_TRACE(c.name);
    if (!std::exchange(first, false)) {
      // The same simulator takes the next proxy; its listener port is free again at once.
      StartProxy();
      ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
    }
    ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "SENDING SESSION TIME")));
    Proxy().Signal(c.signal);
    // Generous: how quickly it ends is measured in bench/, not asserted here.
    EXPECT_EQ(Proxy().Wait(std::chrono::seconds(20)), 0);
    EXPECT_TRUE(Simulator().WaitFor("-- the proxy closed its connection"));
    EXPECT_TRUE(Simulator().WaitFor("-- awaiting the proxy's next connection"));
  }
}

TEST_F(LifecycleTest, TheProxyReconnectsToARestartedTaveloAndRelaysAgain) {
  auto subscription = BusClient().SubscribeSync("corvale.router.6101");
  ASSERT_NO_FATAL_FAILURE(StartLink({"100 01 61 06 00 01 00"}));
  ASSERT_TRUE(test_support::NatsTestClient::Next(subscription.get(), 10000));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "SENDING SESSION TIME")));

  StopSimulator();
  // Both connections end: Tavelo's to the listener at once, the link at a later heartbeat,
  // whose next send finds no socket and tries once to reconnect while Tavelo is away.
  auto whileAway = Proxy().LinesUntil(PaneLine("error", "Attempt to reconnect to server failed"));
  ASSERT_TRUE(whileAway);
  auto at = [&](const LineMatch& match) {
    return std::find_if(whileAway->begin(), whileAway->end(), match) - whileAway->begin();
  };
  const auto end = static_cast<std::ptrdiff_t>(whileAway->size());
  EXPECT_LT(at(PaneLine("status", "Client either closed or crashed, back to awaiting for connection")), end);
  const auto lost = at(PaneLine("error", "Connection to Tavelo lost"));
  const auto unable = at(PaneLine("error", "Unable to send data, client socket to server is not available"));
  EXPECT_LT(lost, unable);
  EXPECT_LT(unable, end);

  ASSERT_NO_FATAL_FAILURE(StartSimulator({"100 01 61 06 00 02 00"}));
  // A later heartbeat reconnects: the request goes first on the new link, the heartbeat after.
  auto untilRequest = Simulator().LinesUntil(
      Contains("RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE len=20 station=\"" + StationAddress() + "\""));
  ASSERT_TRUE(untilRequest);
  EXPECT_EQ(std::count_if(untilRequest->begin(), untilRequest->end(), Contains(" RX ")), 1);
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Accepted Client Connection")));
  EXPECT_TRUE(Simulator().WaitFor("RX 6301 C_MSG_ID_SESSION_TIME len=24"));

  // Relaying again, both ways.
  auto fromTavelo = test_support::NatsTestClient::Next(subscription.get(), 10000);
  ASSERT_TRUE(fromTavelo);
  EXPECT_EQ(test_support::NatsTestClient::Payload(fromTavelo.get()),
            (std::vector<std::uint8_t>{0x01, 0x61, 0x06, 0x00, 0x02, 0x00}));
  SendRouterMessage({0x23, 0x61, 0x04, 0x00}, 7);
  EXPECT_TRUE(Simulator().WaitFor("RX 6123 C_MSG_ID_SCENARIO_RUN_STATE_UPDATE len=4"));
}

}  // namespace
}  // namespace e2e
