// The bus failing under traffic that flows both ways: the one server killed and restarted,
// and the proxy's node of a three-node cluster killed. Once both sides are up again every
// message arrives, once, in the order sent.
#include <gtest/gtest.h>

#include <functional>

#include "tests/e2e/fault_support.h"
#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// 150 messages 20 ms apart: three seconds of Tavelo traffic, long enough for a fault and
// the recovery to fall inside it.
constexpr std::uint16_t kTaveloMessages = 150;
constexpr std::uint32_t kTaveloGapMs = 20;
constexpr auto kRouterGap = 20ms;
// Messages each way before the fault, so that the fault meets traffic in flight.
constexpr std::size_t kBeforeFault = 10;
constexpr auto kEndOfTraffic = 40s;
// Reads the simulator's lines already written when the sides came back, so that the
// numbers it sent before that moment count as sent before it (a message published into a
// connection that died with its server is lost; only what follows the recovery counts).
constexpr auto kCatchUp = 10ms;
// The client's pings (2 s apart, 3 allowed out) tell a hung node within about 8 s; a loaded
// sanitizer build may take longer to reconnect and resubscribe.
constexpr std::chrono::milliseconds kHungNodeLeft = 30s;
// 24 s of Tavelo traffic: it goes on well past the move.
constexpr std::uint16_t kTaveloMessagesOutlastingAHang = 1200;

class BusFaultTest : public StationTest {
 protected:
  // taveloMessages: how long Tavelo's traffic lasts (20 ms apart), so that it outlasts the move.
  void LoseTheProxysNode(const std::function<void(BusNode&)>& fail, std::chrono::milliseconds moveDeadline,
                         std::uint16_t taveloMessages);

  // After the recovery: the rest of Tavelo's script and the router messages up to the
  // publisher's last, then the verdict on both directions.
  void FinishAndCheck(TwoWayTraffic& traffic, NumberedRouterPublisher& publisher, std::uint32_t taveloUp,
                      std::uint32_t routerUp, std::uint16_t taveloMessages = kTaveloMessages) {
    ASSERT_LT(taveloUp + kBeforeFault, taveloMessages) << "the recovery came after the traffic";
    EXPECT_TRUE(traffic.PumpUntil(
        [&] { return traffic.ScenarioPlayed() && !traffic.OnBus().empty() && traffic.OnBus().back() == taveloMessages; },
        kEndOfTraffic));
    const std::uint32_t lastRouter = publisher.Stop();
    EXPECT_TRUE(traffic.PumpUntil([&] { return !traffic.AtTavelo().empty() && traffic.AtTavelo().back() >= lastRouter; }));
    EXPECT_EQ(SequenceFault(traffic.OnBus(), taveloUp + 1, taveloMessages), "") << "Tavelo to the bus";
    EXPECT_EQ(SequenceFault(traffic.AtTavelo(), routerUp, lastRouter), "") << "the bus to Tavelo";
  }
};

TEST_F(BusFaultTest, TheBusKilledAndRestartedUnderTrafficLosesNothingOnceBothSidesAreBack) {
  auto fromTavelo = BusClient().SubscribeSync(kNumberedTaveloSubject);
  ASSERT_NO_FATAL_FAILURE(StartLink(NumberedTaveloScript(1, kTaveloMessages, kTaveloGapMs)));
  NumberedRouterPublisher publisher(BusUrl(), kRouterGap);
  TwoWayTraffic traffic(Simulator(), Proxy(), fromTavelo.get());
  ASSERT_TRUE(traffic.PumpUntil(
      [&] { return traffic.AtTavelo().size() >= kBeforeFault && traffic.OnBus().size() >= kBeforeFault; }));

  Bus().Kill();
  traffic.Pump(300ms);  // the traffic goes on meanwhile: this is the outage
  Bus().Restart();

  // The test's member is back (its subscription with it) ...
  ASSERT_TRUE(traffic.PumpUntil([&] { return natsConnection_Status(BusClient().Get()) == NATS_CONN_STATUS_CONNECTED; }));
  ASSERT_EQ(natsConnection_FlushTimeout(BusClient().Get(), 5000), NATS_OK);
  // ... and a message from the proxy that reaches it shows the proxy back too: its client
  // renews its subscriptions before it sends what it holds.
  const std::size_t heard = traffic.OnBus().size();
  ASSERT_TRUE(traffic.PumpUntil([&] { return traffic.OnBus().size() > heard; })) << "the proxy did not come back";
  const std::uint32_t routerUp = publisher.NextNumber();
  traffic.Pump(kCatchUp);
  FinishAndCheck(traffic, publisher, traffic.SentByTavelo(), routerUp);
}

// Three nodes routed to each other on 127.0.0.1. The probe subjects are known on A and B
// once a message published on C reaches each: C's routes to both stand.
bool ClusterRoutesStand(const BusNode& a, const BusNode& b, const BusNode& c) {
  test_support::NatsTestClient onA(a.Url());
  test_support::NatsTestClient onB(b.Url());
  test_support::NatsTestClient onC(c.Url());
  auto probeA = onA.SubscribeSync("probe.a");
  auto probeB = onB.SubscribeSync("probe.b");
  bool reachedA = false;
  bool reachedB = false;
  return WaitUntil([&] {
    if (!reachedA) onC.Publish("probe.a", {1});
    if (!reachedB) onC.Publish("probe.b", {1});
    reachedA = reachedA || test_support::NatsTestClient::Next(probeA.get(), 50) != nullptr;
    reachedB = reachedB || test_support::NatsTestClient::Next(probeB.get(), 50) != nullptr;
    return reachedA && reachedB;
  });
}

// The proxy's node of a three-node cluster fails under traffic both ways: what Tavelo sends
// from the move on goes through the next node, and so does every router message published
// after it, once and in order.
void BusFaultTest::LoseTheProxysNode(const std::function<void(BusNode&)>& fail, std::chrono::milliseconds moveDeadline,
                                     std::uint16_t taveloMessages) {
  BusNode a;
  BusNode b;
  BusNode c;
  ASSERT_NO_THROW(a.Start({b.RoutePort(), c.RoutePort()}));
  ASSERT_NO_THROW(b.Start({a.RoutePort(), c.RoutePort()}));
  ASSERT_NO_THROW(c.Start({a.RoutePort(), b.RoutePort()}));
  ASSERT_TRUE(ClusterRoutesStand(a, b, c));

  // The other members, and the test's, on node C; the proxy prefers A, then B.
  UseBusUrl(c.Url());
  auto fromTavelo = BusClient().SubscribeSync(kNumberedTaveloSubject);
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  ASSERT_NO_FATAL_FAILURE(StartSimulator(NumberedTaveloScript(1, taveloMessages, kTaveloGapMs)));
  StartProxy(a.Url() + "," + b.Url());
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  ASSERT_TRUE(WaitUntil([&] { return a.HasClientSubscribedTo("taveloproxy", kNumberedRouterSubject); }));

  NumberedRouterPublisher publisher(c.Url(), kRouterGap);
  TwoWayTraffic traffic(Simulator(), Proxy(), fromTavelo.get());
  ASSERT_TRUE(traffic.PumpUntil(
      [&] { return traffic.AtTavelo().size() >= kBeforeFault && traffic.OnBus().size() >= kBeforeFault; }));

  fail(a);
  ASSERT_TRUE(traffic.PumpUntil([&] { return b.HasClientSubscribedTo("taveloproxy", kNumberedRouterSubject); },
                                moveDeadline))
      << "the proxy did not move to node B";
  traffic.Pump(kCatchUp);
  // What Tavelo sends from now on goes through B; the first of it to reach C shows that C
  // knows the proxy's subscriptions too (B told C before it passed the message on).
  const std::uint32_t taveloUp = traffic.SentByTavelo();
  ASSERT_TRUE(traffic.PumpUntil([&] { return !traffic.OnBus().empty() && traffic.OnBus().back() > taveloUp; }));
  FinishAndCheck(traffic, publisher, taveloUp, publisher.NextNumber(), taveloMessages);
}

TEST_F(BusFaultTest, TheProxysNodeOfAClusterKilledUnderTrafficEveryMessageGoesThroughTheNextNode) {
  LoseTheProxysNode([](BusNode& node) { node.Kill(); }, kEventTimeout, kTaveloMessages);
}

// A hung node keeps its connections open: only the client's unanswered pings tell, within
// the ping interval times the pings allowed out (about 6 s with the defaults).
TEST_F(BusFaultTest, TheProxysNodeOfAClusterHungUnderTrafficIsLeftWithinSecondsForTheNextNode) {
  LoseTheProxysNode([](BusNode& node) { node.Freeze(); }, kHungNodeLeft, kTaveloMessagesOutlastingAHang);
}

}  // namespace
}  // namespace e2e
