// The bus absent when the proxy starts and started later, then restarted under it: the proxy
// joins it when it comes, says so, passes router messages on to Tavelo, and tells the loss
// and the reconnect.
#include <gtest/gtest.h>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// The proxy's client retries every half second; a sanitizer build on a loaded machine is
// slower to notice a server.
constexpr auto kBusDeadline = 30s;

class LateBusTest : public StationTest {};

TEST_F(LateBusTest, TheProxyJoinsABusThatComesLateAndFollowsItsRestart) {
  Bus().Stop();
  ASSERT_NO_FATAL_FAILURE(StartSimulator({"# no scenario: this test is about the bus"}));
  StartProxy();
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("error", "Failed to create an instance of the Message Router COM object")));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));

  Bus().Restart();
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Joined the Message Router at " + BusUrl()), kBusDeadline));

  SendRouterMessage({0x22, 0x61, 0x04, 0x00}, 7);
  EXPECT_TRUE(Simulator().WaitFor("RX 6122 C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE len=4"));

  Bus().Restart();
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("error", "Lost the connection to the Message Router at " + BusUrl()),
                              kBusDeadline));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("error", "Reconnected to the Message Router at " + BusUrl()), kBusDeadline));
  SendRouterMessage({0x25, 0x61, 0x04, 0x00}, 7);
  EXPECT_TRUE(Simulator().WaitFor("RX 6125 C_MSG_ID_SCENARIO_STOP_STATE_UPDATE len=4"));

  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(), 0);
}

}  // namespace
}  // namespace e2e
