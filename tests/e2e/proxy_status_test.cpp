// The running proxy's status on the bus: listed by service discovery, and its counters as
// proxy-status shows them after traffic each way.
#include <gtest/gtest.h>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

constexpr std::uint32_t kOtherMember = 7;

TEST_F(StationTest, StatusShowsWhatCrossedAndTheLink) {
  StartLink();
  SendRouterMessage({0x22, 0x61, 0x04, 0x00}, kOtherMember);
  ASSERT_TRUE(Simulator().WaitFor("RX 6122")) << Simulator().Transcript();
  // The built-in scenario's messages to the router have crossed once the proxy has logged the
  // one it does not know (the scenario's fourth message).
  ASSERT_TRUE(Proxy().WaitFor("Unrecognizable Tavelo Message received")) << Proxy().Transcript();

  ProgramRun status("proxy-status", {"--server", BusUrl(), "--timeout", "3000"});
  ASSERT_EQ(status.Wait(std::chrono::seconds(20)), 0) << status.Transcript();
  const std::string transcript = status.Transcript();
  EXPECT_NE(transcript.find("TaveloProxy 1.0.0.1 id="), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("process=42"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("router -> Tavelo : 1 messages, 4 bytes"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("Tavelo link      : connected since "), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("dropped          : 0 router backlog, 0 Tavelo send, 0 router submit"),
            std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("last Error line  : Unrecognizable Tavelo Message received: 6102"), std::string::npos)
      << transcript;
  EXPECT_EQ(transcript.find("Tavelo -> router : 0 messages"), std::string::npos) << transcript;
}

TEST_F(StationTest, ServiceDiscoveryListsTheProxy) {
  StartLink();
  natsMsg* raw = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&raw, BusClient().Get(), "$SRV.INFO.TaveloProxy", "", 5000), NATS_OK);
  NatsMsgPtr reply(raw);
  const std::string info(natsMsg_GetData(raw), static_cast<std::size_t>(natsMsg_GetDataLength(raw)));
  EXPECT_NE(info.find(R"("type":"io.nats.micro.v1.info_response")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("subject":"corvale.taveloproxy.status")"), std::string::npos) << info;
  EXPECT_NE(info.find(R"("version":"1.0.0+1")"), std::string::npos) << info;
}

}  // namespace
}  // namespace e2e
