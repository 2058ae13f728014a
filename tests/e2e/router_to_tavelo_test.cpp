// Router messages put on the bus by another member (router-send) and what reaches Tavelo.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

constexpr std::uint32_t kOtherMember = 7;

struct RouterCase {
  const char* name;
  std::vector<std::uint8_t> message;
  std::uint32_t sender;
  const char* statusLine;  // nullptr: the proxy reports nothing
  const char* taveloLine;  // nullptr: nothing reaches Tavelo
};

std::vector<RouterCase> RouterCases() {
  return {
      {"PassedOnAsItIs", {0x22, 0x61, 0x04, 0x00}, kOtherMember,
       "Message Handler Received - C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE - 6122",
       "RX 6122 C_MSG_ID_SCENARIO_FREEZE_STATE_UPDATE len=4"},
      {"PassedOnWithItsBody",
       {0x17, 0x81, 0x1A, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D,
        0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16},
       kOtherMember, "Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP(8117)",
       "RX 8117 C_MSG_ID_UHFC3_RADIO_FAULTS_RSP len=26 body=01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 "
       "11 12 13 14 15 16"},
      {"OwnMessageDropped", {0x23, 0x61, 0x04, 0x00}, kProxyProcessId, nullptr, nullptr},
      {"LoggedOnly", {0x54, 0x81, 0x04, 0x00}, kOtherMember,
       "Message Handler Received - C_MSG_ID_STE_POWER_STATUS(8154)", nullptr},
      {"FileTextBehindARecord", SignalActivityMessage("C:\\Corvale\\Runtime\\sa.txt"), 9,
       "Message Handler Received - C_MSG_ID_SIGNAL_ACTIVITY_TX_TSEC - 8306",
       "RX 8309 signal-activity record len=453 head=00 00 00 00 path=\"C:\\\\Corvale\\\\Runtime\\\\sa.txt\" "
       "count=12 text=\"LINE1\\nLINE2\\n\""},
      // Last, with a line on both sides: anything dropped above would show before it.
      {"FromAMemberWithIdZero", {0x25, 0x61, 0x04, 0x00}, 0,
       "Message Handler Received - C_MSG_ID_SCENARIO_STOP_STATE_UPDATE - 6125",
       "RX 6125 C_MSG_ID_SCENARIO_STOP_STATE_UPDATE len=4"},
  };
}

bool IsRouterLine(const std::string& line) {
  return line.find("Message Handler Received") != std::string::npos ||
         line.find("Received Unknown Message") != std::string::npos;
}
bool IsNonHeartbeatFrame(const std::string& line) {
  return line.find(" RX ") != std::string::npos && line.find("C_MSG_ID_SESSION_TIME") == std::string::npos;
}

class RouterToTaveloTest : public StationTest {};

TEST_F(RouterToTaveloTest, EachMessageIsPassedOnLoggedOrDroppedInTheOrderSent) {
  // The file of the signal-activity case, as the other members write it: CR LF line ends.
  std::filesystem::create_directories(Root() / "c/Corvale/Runtime");
  std::ofstream(Root() / "c/Corvale/Runtime/sa.txt", std::ios::binary) << "LINE1\r\nLINE2\r\n";
  ASSERT_NO_FATAL_FAILURE(StartLink({"# no scenario: this test is about the other direction"}));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Received C_MSG_ID_TAVELO_RESPONSE_MESSAGE (9104) from TAVELO ")));

  for (const RouterCase& c : RouterCases()) {
    SCOPED_TRACE(c.name);
    SendRouterMessage(c.message, c.sender);
    if (c.statusLine != nullptr) {
      auto lines = Proxy().LinesUntil(PaneLine("status", c.statusLine));
      ASSERT_TRUE(lines) << "the proxy did not report: " << c.statusLine;
      lines->pop_back();
      for (const std::string& line : *lines) EXPECT_FALSE(IsRouterLine(line)) << "unexpected: " << line;
    }
    if (c.taveloLine != nullptr) {
      auto lines = Simulator().LinesUntil(EndsWith(c.taveloLine));
      ASSERT_TRUE(lines) << "Tavelo did not receive: " << c.taveloLine;
      lines->pop_back();
      for (const std::string& line : *lines) EXPECT_FALSE(IsNonHeartbeatFrame(line)) << "unexpected: " << line;
    }
  }
}

}  // namespace
}  // namespace e2e
