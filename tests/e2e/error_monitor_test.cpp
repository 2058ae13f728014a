// The Error Monitor's view of the proxy: the member joins, then every report line arrives,
// from the window thread, the listener thread and the session-time thread alike.
#include <gtest/gtest.h>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

// The monitor's line without its time stamp: its lines begin with one RFC 3339 time
// ("2026-12-24T06:40:01.605+00:00 text ...").
std::string WithoutTimeStamp(const std::string& line) {
  const std::size_t time = line.find(' ');
  return time == std::string::npos ? line : line.substr(time + 1);
}

class ErrorMonitorTest : public StationTest {};

TEST_F(ErrorMonitorTest, TheMemberJoinsAndReceivesEveryReportLine) {
  ASSERT_NO_FATAL_FAILURE(StartLink({"100 02 61 08 00 00 00 00 00"}));

  // The start, exactly: the lines before the membership reach only the window.
  auto startup = Monitor().LinesUntil(EndsWith("Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO "));
  ASSERT_TRUE(startup);
  std::vector<std::string> seen;
  for (const std::string& line : *startup) seen.push_back(WithoutTimeStamp(line));
  const std::vector<std::string> kStartup = {
      "addmember TaveloProxy: id 0",
      "text TaveloProxy: Verified Master IP Address: " + StationAddress() + " ",
      "text TaveloProxy: Connected to Tavelo after 0 attempts",
      "text TaveloProxy: Accepted Client Connection",
      // The text's own line feed travels with it; the monitor shows it escaped.
      "text TaveloProxy: Received 8 bytes from Tavelo\\x0A",
      "text TaveloProxy: Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO ",
  };
  EXPECT_EQ(seen, kStartup);

  // An Error-pane line from the listener thread, the heartbeat's line, a router delivery's.
  EXPECT_TRUE(Monitor().WaitFor(EndsWith("text TaveloProxy: Unrecognizable Tavelo Message received: 6102")));
  EXPECT_TRUE(Monitor().WaitFor(EndsWith("text TaveloProxy: SENDING SESSION TIME")));
  SendRouterMessage({0x22, 0x61, 0x04, 0x00}, 7);
  EXPECT_TRUE(Monitor().WaitFor(
      EndsWith("text TaveloProxy: Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - 6122")));
}

}  // namespace
}  // namespace e2e
