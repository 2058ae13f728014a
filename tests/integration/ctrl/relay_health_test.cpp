// The relay's health as the service watchdog reads it: idle or passing messages on it is not
// stuck; a router delivery held up by a Tavelo that reads nothing is, once it has run for
// longer than the limit, and no longer is once the delivery has ended.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kIdInfo4242 = "[PROCESS]\nTaveloProxy=4242\n";
constexpr auto kLimit = 300ms;

// True once stuck() holds; false at the deadline.
bool WaitUntil(const std::function<bool()>& stuck, std::chrono::seconds deadline = 60s) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!stuck()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(CtrlTest, ADeliveryHeldUpByATaveloThatDoesNotReadMakesTheRelayStuck) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  ProxySettings settings = Settings();
  // The send waits for Tavelo for as long as the test needs, not the 5 s of a station.
  settings.peerSendProgressTimeout = 120s;
  CreateController(settings);
  Initialize();
  ASSERT_TRUE(Tavelo().WaitForFrame(0x9103)) << "no request message reached Tavelo";

  test_support::NatsTestClient member(Server().Url());
  const std::vector<std::uint8_t> runState = {0x23, 0x61, 0x04, 0x00};
  member.Publish(RouterSubject(0x6123), runState, {{kSenderHeader, "77"}});
  ASSERT_TRUE(Tavelo().WaitForFrame(0x6123));
  EXPECT_FALSE(Ctrl().RelayStuck(kLimit)) << "a relay that passed its message on counts as stuck";

  Tavelo().StopReading();
  ASSERT_NO_FATAL_FAILURE(PublishFaultActivityFlood(member, 150000));

  ASSERT_TRUE(WaitUntil([&] { return Ctrl().RelayStuck(kLimit); })) << "a blocked delivery never counted as stuck";
  // Not before its time: a limit far beyond the wait so far is not reached.
  EXPECT_FALSE(Ctrl().RelayStuck(1h));

  // Shutdown interrupts the send: the delivery ends, and with it the stuck relay.
  std::future<void> done = PostShutdown();
  ASSERT_EQ(done.wait_for(20s), std::future_status::ready);
  done.get();
  EXPECT_FALSE(Ctrl().RelayStuck(kLimit));
}

}  // namespace
