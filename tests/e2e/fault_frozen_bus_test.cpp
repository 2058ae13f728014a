// A bus server that stops reading while its connections stay up (SIGSTOP: what a hung host
// or a partition looks like to its clients), under traffic both ways. The proxy goes on: its
// lines, its heartbeat to Tavelo, and a stop signal that ends it with 0.
#include <gtest/gtest.h>

#include <csignal>

#include "tests/e2e/fault_support.h"
#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Tavelo's side keeps the proxy publishing (a message and a report line each) fast enough
// to fill the socket buffers to a server that reads nothing within a second or two.
constexpr std::uint16_t kTaveloMessages = 60000;
constexpr std::uint32_t kTaveloGapMs = 0;
constexpr auto kRouterGap = 1ms;
// Heartbeats after the freeze: more than the write deadline and the pings together could
// hold up if anything on the way still waited for the bus.
constexpr int kHeartbeatsWhileFrozen = 4;

// Thaws the server however the test ends, so that its own clients and the other programs
// can finish.
class ThawAtEnd {
 public:
  explicit ThawAtEnd(test_support::NatsServer& bus) : m_bus(bus) {}
  ~ThawAtEnd() { m_bus.Thaw(); }
  ThawAtEnd(const ThawAtEnd&) = delete;
  ThawAtEnd& operator=(const ThawAtEnd&) = delete;

 private:
  test_support::NatsServer& m_bus;
};

class FrozenBusTest : public StationTest {};

TEST_F(FrozenBusTest, AServerThatStopsReadingUnderTrafficNeverHoldsUpTheLinesTheHeartbeatOrTheStop) {
  ASSERT_NO_FATAL_FAILURE(StartLink(NumberedTaveloScript(1, kTaveloMessages, kTaveloGapMs)));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "SENDING SESSION TIME"))) << Proxy().Transcript();
  NumberedRouterPublisher publisher(BusUrl(), kRouterGap);
  ASSERT_TRUE(Proxy().WaitFor(Contains("Message Handler Received - "))) << Proxy().Transcript();

  const ThawAtEnd thaw(Bus());
  Bus().Freeze();

  // Each heartbeat is a line and a frame at Tavelo; both go on while the bus is frozen.
  for (int i = 0; i < kHeartbeatsWhileFrozen; ++i) {
    ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "SENDING SESSION TIME"))) << "heartbeat " << i << "\n"
                                                                            << Proxy().Transcript();
    ASSERT_TRUE(Simulator().WaitFor(Contains("C_MSG_ID_SESSION_TIME"))) << "heartbeat " << i << "\n"
                                                                         << Simulator().Transcript();
  }

  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(), 0) << Proxy().Transcript();
}

}  // namespace
}  // namespace e2e
