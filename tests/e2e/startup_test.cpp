// From the start of the programs to the first session-time heartbeat at Tavelo.
#include <gtest/gtest.h>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

class StartupTest : public StationTest {};

TEST_F(StartupTest, TheProxyIntroducesTheStationAndTheHeartbeatFollowsTheResponse) {
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  StartProxy();

  // The proxy's own account, in the order in which it happens.
  const LineMatch kProxySteps[] = {
      PaneLine("status", "Retrieved process ID from IDHelper: 42"),
      PaneLine("error", "Verified Master IP Address: " + StationAddress() + " "),
      PaneLine("status", "Connected to Tavelo after 0 attempts"),
      PaneLine("status", "Accepted Client Connection"),
      PaneLine("status", "Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO "),
      PaneLine("status", "SENDING SESSION TIME"),
  };
  for (const LineMatch& step : kProxySteps) ASSERT_TRUE(Proxy().WaitFor(step));

  // Tavelo's side: the request first on the new connection, then (after the response that
  // the simulator sends back) the heartbeat, about once a second.
  ASSERT_TRUE(Simulator().WaitFor("-- proxy connected from 127.0.0.1:"));
  auto untilFirstHeartbeat = Simulator().LinesUntil(Contains("RX 6301 C_MSG_ID_SESSION_TIME len=24 heartbeat=1"));
  ASSERT_TRUE(untilFirstHeartbeat);
  std::vector<std::string> received;
  for (const std::string& line : *untilFirstHeartbeat) {
    if (line.find(" RX ") != std::string::npos) received.push_back(line.substr(line.find(" RX ") + 1));
  }
  const std::vector<std::string> kExpected = {
      "RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE len=20 station=\"" + StationAddress() + "\"",
      "RX 6301 C_MSG_ID_SESSION_TIME len=24 heartbeat=1",
  };
  EXPECT_EQ(received, kExpected);
  EXPECT_TRUE(Simulator().WaitFor("RX 6301 C_MSG_ID_SESSION_TIME len=24 heartbeat=2"));
}

}  // namespace
}  // namespace e2e
