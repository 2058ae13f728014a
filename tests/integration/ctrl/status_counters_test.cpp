// The controller's status against a fake Tavelo that goes away and comes back: a router
// message counts as sent only when it went out on a connection, one that found no Tavelo is a
// drop of its own cause, the link is lost from the loss on and connected again, with a new
// since and a reconnect, once Tavelo is back; what a stalled connection still held when it was
// reset is the status's unacknowledged bytes; and the status names the station.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "link/station_address.h"
#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"
#include "tests/support/deadline.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace std::chrono_literals;
using test_support::CFakeTavelo;
using test_support::NatsTestClient;

constexpr const char* kIdInfo4242 = "[PROCESS]\nTaveloProxy=4242\n";
const std::vector<std::uint8_t> kRunStateUpdate = {0x23, 0x61, 0x04, 0x00};

// True once the status satisfies done; false at the deadline.
bool WaitForStatus(CTaveloProxyCtrl& ctrl, const std::function<bool(const ProxyStatusSnapshot&)>& done) {
  const auto end = std::chrono::steady_clock::now() + 6 * kDeadline;
  while (!done(ctrl.StatusSnapshot())) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Waits until the wall clock has passed unixMs, so that a time taken after it is later.
void WaitForClockPast(std::int64_t unixMs) {
  while (NowUnixMs() <= unixMs) std::this_thread::sleep_for(1ms);
}

void PublishRunStateUpdate(NatsTestClient& member) {
  member.Publish(RouterSubject(0x6123), kRunStateUpdate, {{kSenderHeader, "77"}, {kCallHeader, kCallSubmit}});
}

TEST_F(CtrlTest, StatusFollowsATaveloThatGoesAndComesBack) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  const std::uint16_t port = test_support::PickFreeLoopbackPort();
  auto tavelo = std::make_unique<CFakeTavelo>(port);
  ProxySettings settings = Settings();
  settings.peerPort = port;
  CreateController(settings);
  Initialize();
  ASSERT_TRUE(tavelo->WaitForFrame(0x9103)) << "no request message reached Tavelo";

  const ProxyStatusSnapshot start = Ctrl().StatusSnapshot();
  EXPECT_EQ(start.linkState, TaveloLinkState::kConnected);
  EXPECT_GT(start.linkSinceUnixMs, 0);
  EXPECT_EQ(start.taveloReconnects, 0u);
  EXPECT_EQ(start.station.processId, 4242u);
  EXPECT_EQ(start.station.osProcessId, static_cast<std::int64_t>(getpid()));
  EXPECT_FALSE(start.station.host.empty());
  EXPECT_EQ(start.station.corvaleRoot, Root());
  EXPECT_EQ(start.station.address, GetLocalAddress());

  NatsTestClient member(Server().Url());
  PublishRunStateUpdate(member);
  ASSERT_TRUE(tavelo->WaitForFrame(0x6123));
  ASSERT_TRUE(WaitForStatus(Ctrl(), [](const auto& s) { return s.routerToTaveloMessages == 1; }));

  // Tavelo goes: the next message finds the connection closed and no Tavelo to reconnect to.
  WaitForClockPast(start.linkSinceUnixMs);
  tavelo.reset();
  PublishRunStateUpdate(member);
  ASSERT_TRUE(WaitForStatus(Ctrl(), [](const auto& s) { return s.droppedTaveloUnreachable == 1; }))
      << "the message that found no Tavelo was not counted as unreachable";
  const ProxyStatusSnapshot down = Ctrl().StatusSnapshot();
  EXPECT_EQ(down.routerToTaveloMessages, 1u) << "a message that never left was counted as sent";
  EXPECT_EQ(down.routerToTaveloBytes, kRunStateUpdate.size());
  EXPECT_EQ(down.droppedTaveloSend, 0u);
  EXPECT_EQ(down.linkState, TaveloLinkState::kLost);
  EXPECT_GT(down.linkSinceUnixMs, start.linkSinceUnixMs);
  EXPECT_EQ(down.taveloReconnects, 0u);
  EXPECT_TRUE(Sink().WaitFor(Error("Connection to Tavelo lost")));

  // Tavelo is back: the next message reconnects and goes out.
  WaitForClockPast(down.linkSinceUnixMs);
  tavelo = std::make_unique<CFakeTavelo>(port);
  PublishRunStateUpdate(member);
  ASSERT_TRUE(tavelo->WaitForFrame(0x6123)) << "the message after Tavelo's return did not reach it";
  ASSERT_TRUE(WaitForStatus(Ctrl(), [](const auto& s) { return s.routerToTaveloMessages == 2; }));
  const ProxyStatusSnapshot back = Ctrl().StatusSnapshot();
  EXPECT_EQ(back.linkState, TaveloLinkState::kConnected);
  EXPECT_GT(back.linkSinceUnixMs, down.linkSinceUnixMs);
  EXPECT_EQ(back.taveloReconnects, 1u);
  EXPECT_EQ(back.droppedTaveloUnreachable, 1u);
  EXPECT_EQ(back.taveloUnacknowledgedBytes, 0u);
}

// Tavelo stalls on the first connection with the proxy's bytes unread and serves the next:
// the reset throws away what the stalled one still held, and the status says how much.
TEST_F(CtrlTest, StatusCountsTheBytesALostConnectionNeverDelivered) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  CFakeTavelo tavelo(0, CFakeTavelo::Mode::kStallFirst);
  ProxySettings settings = Settings();
  settings.peerPort = tavelo.Port();
  settings.peerSendProgressTimeout = 500ms;
  CreateController(settings);
  Initialize();
  ASSERT_TRUE(tavelo.WaitForConnections(1));

  NatsTestClient member(Server().Url());
  ASSERT_NO_FATAL_FAILURE(PublishFaultActivityFlood(member, 150000));
  ASSERT_TRUE(WaitForStatus(Ctrl(), [](const auto& s) { return s.taveloReconnects == 1; }))
      << "the stalled connection was never replaced";
  ASSERT_TRUE(WaitForStatus(Ctrl(), [](const auto& s) { return s.linkState == TaveloLinkState::kConnected; }));
  EXPECT_GT(Ctrl().StatusSnapshot().taveloUnacknowledgedBytes, 0u);
  EXPECT_TRUE(Sink().WaitFor(Error("Connection to Tavelo lost")));
}

}  // namespace
