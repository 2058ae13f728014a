// The running proxy's status on the bus: listed by service discovery, its counters as
// proxy-status shows them after traffic each way, the station it names, and a Tavelo that is
// killed and started again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

constexpr std::uint32_t kOtherMember = 7;

// The text after prefix on its line of transcript, "" when no line has it.
std::string LineAfter(const std::string& transcript, const std::string& prefix) {
  const std::size_t at = transcript.find(prefix);
  if (at == std::string::npos) return "";
  const std::size_t start = at + prefix.size();
  return transcript.substr(start, transcript.find('\n', start) - start);
}

// One run of proxy-status with args; its transcript, "" when it did not end with 0.
std::string AskStatus(const std::string& busUrl, std::vector<std::string> args = {}) {
  args.insert(args.begin(), {"--server", busUrl});
  ProgramRun status("proxy-status", args);
  const std::optional<int> exit = status.Wait(std::chrono::seconds(20));
  return exit == 0 ? status.Transcript() : "";
}

// Asks until the status has wanted on its link line; the last transcript.
std::string WaitForLink(const std::string& busUrl, const std::string& wanted) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string transcript;
  while (std::chrono::steady_clock::now() < deadline) {
    transcript = AskStatus(busUrl);
    if (LineAfter(transcript, "Tavelo link      : ").find(wanted) != std::string::npos) break;
  }
  return transcript;
}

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

// Tavelo is killed: within seconds the heartbeat finds the connection gone and the status says
// lost; a router message meanwhile is not counted as sent but as dropped for Tavelo being
// unreachable, and no heartbeat counts; Tavelo started again is connected with a new since.
TEST_F(StationTest, StatusFollowsTaveloKilledAndStartedAgain) {
  StartLink();
  SendRouterMessage({0x22, 0x61, 0x04, 0x00}, kOtherMember);
  ASSERT_TRUE(Simulator().WaitFor("RX 6122")) << Simulator().Transcript();
  const std::string up = WaitForLink(BusUrl(), "connected since ");
  ASSERT_NE(LineAfter(up, "router -> Tavelo : "), "") << up;
  EXPECT_EQ(LineAfter(up, "router -> Tavelo : "), "1 messages, 4 bytes") << up;
  const std::string firstSince = LineAfter(up, "Tavelo link      : connected since ");
  EXPECT_NE(firstSince.find(", 0 reconnects"), std::string::npos) << up;
  EXPECT_NE(up.find(" pid=" + std::to_string(Proxy().Pid()) + " "), std::string::npos) << up;
  EXPECT_NE(up.find(" station=" + StationAddress() + ", "), std::string::npos) << up;

  StopSimulator();
  const std::string lost = WaitForLink(BusUrl(), "lost since ");
  ASSERT_NE(LineAfter(lost, "Tavelo link      : ").find("lost since "), std::string::npos)
      << lost << Proxy().Transcript();
  SendRouterMessage({0x22, 0x61, 0x04, 0x00}, kOtherMember);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string down;
  while (std::chrono::steady_clock::now() < deadline &&
         LineAfter(down, "dropped          : ").find("1 Tavelo unreachable") == std::string::npos) {
    down = AskStatus(BusUrl());
  }
  EXPECT_EQ(LineAfter(down, "dropped          : "),
            "0 router backlog, 0 Tavelo send, 0 router submit, 0 reports, 1 Tavelo unreachable")
      << down << Proxy().Transcript();
  EXPECT_EQ(LineAfter(down, "router -> Tavelo : "), "1 messages, 4 bytes") << down;
  EXPECT_EQ(LineAfter(down, "heartbeats sent  : "), LineAfter(lost, "heartbeats sent  : "))
      << "a heartbeat that never left was counted\n" << lost << down;
  EXPECT_NE(LineAfter(down, "Tavelo link      : ").find("lost since "), std::string::npos) << down;

  StartSimulator();
  const std::string back = WaitForLink(BusUrl(), "connected since ");
  const std::string newSince = LineAfter(back, "Tavelo link      : connected since ");
  ASSERT_NE(newSince, "") << back << Proxy().Transcript();
  EXPECT_NE(newSince, firstSince) << back;
  EXPECT_NE(newSince.find(", 1 reconnects"), std::string::npos) << back;
}

// The station's own subject reaches this proxy alone, by its process ID, and the shared
// subject is answered by it too.
TEST_F(StationTest, StatusByProcessIdNamesTheStation) {
  StartLink();
  const std::string pid = std::to_string(Proxy().Pid());
  const std::string own = AskStatus(BusUrl(), {"--pid", pid, "--timeout", "3000"});
  EXPECT_NE(own.find("TaveloProxy host="), std::string::npos) << own;
  EXPECT_NE(own.find(" process=42 pid=" + pid + " station=" + StationAddress() + ", started "), std::string::npos)
      << own;
  EXPECT_NE(own.find("Tavelo link      : connected since "), std::string::npos) << own;
  EXPECT_NE(own.find("root=" + Root().string() + " "), std::string::npos) << own;

  const std::string other = std::to_string(Proxy().Pid() + 100000);
  EXPECT_EQ(AskStatus(BusUrl(), {"--pid", other, "--timeout", "500"}), "") << "another process ID answered";

  natsMsg* raw = nullptr;
  ASSERT_EQ(natsConnection_RequestString(&raw, BusClient().Get(), "corvale.taveloproxy.status", "", 5000), NATS_OK);
  NatsMsgPtr reply(raw);
  const std::string data(natsMsg_GetData(raw), static_cast<std::size_t>(natsMsg_GetDataLength(raw)));
  EXPECT_NE(data.find(R"("pid":)" + pid + ","), std::string::npos) << data;
  EXPECT_NE(data.find(R"("tavelo_unreachable":0)"), std::string::npos) << data;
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
