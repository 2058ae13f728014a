// The proxy's node of a three-node cluster cut off by a network partition under traffic
// both ways. The node runs on, and the proxy's TCP connections to it stay open (their
// packets are dropped, no reset comes back), so nothing but the bus client's own bounds can
// tell: the write deadline, once the dead connection holds all it can take, and the pings
// with a bound on those outstanding. The proxy leaves the node within seconds for the next
// one, and everything sent from the move on arrives once and in order, both ways.
//
// The nodes are hosts of the test's own (BridgedHosts); the station (the proxy, the Tavelo
// simulator, the error monitor and the test's own members) is the test's network namespace,
// which its ctest entry makes for it, so the proxy's fixed ports are its own too.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/bridged_hosts.h"
#include "tests/e2e/fault_support.h"
#include "tests/e2e/host_bus_node.h"
#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

struct PartitionCase {
  const char* name;
  // Both ways: Tavelo's messages (this many, this far apart) and the router's.
  std::uint32_t taveloGapMs;
  std::uint16_t taveloMessages;
  std::chrono::milliseconds routerGap;
  // Further settings of the proxy's.
  std::vector<std::string> proxyEnvironment;
};

const PartitionCase kPartitionCases[] = {
    // 24 s of traffic, 20 ms apart each way: the dead connections fill within seconds, and
    // the write deadline or the pings tell, whichever comes first.
    {"UnderTraffic", 20, 1200, 20ms, {}},
    // 24 s of a quiet station, 250 ms apart: what goes into the dead connections never fills
    // them, and with the write deadline out of reach only the pings can tell.
    {"QuietStationPingsAlone", 250, 96, 250ms, {"CORVALE_BUS_WRITE_DEADLINE_MS=86400000"}},
};

// Names the row in gtest's messages.
void PrintTo(const PartitionCase& row, std::ostream* out) { *out << row.name; }

// Messages each way before the cut, so that it meets traffic in flight.
constexpr std::size_t kBeforeFault = 10;
// Tavelo messages that the proxy passes on into the cut connection before the test looks
// at it: a reset, had the cut brought one, would have come back by then.
constexpr std::uint32_t kSentIntoTheCut = 3;
// The client's pings (2 s apart, 3 allowed out) tell a partitioned node within about 8 s;
// a loaded sanitizer build may take longer to reconnect and resubscribe.
constexpr std::chrono::milliseconds kPartitionedNodeLeft = 30s;
constexpr auto kEndOfTraffic = 40s;
// Reads the simulator's lines already written when the proxy moved, so that the numbers it
// sent before that moment count as sent before it.
constexpr auto kCatchUp = 10ms;

class BusPartitionTest : public StationTest, public ::testing::WithParamInterface<PartitionCase> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StationTest::SetUp());
    const std::string fault = PrivateNetworkFault();
    ASSERT_EQ(fault, "") << "the partition test cannot build its hosts";
    try {
      m_hosts = std::make_unique<BridgedHosts>();
      for (const char* label : {"a", "b", "c"}) m_nodes.push_back(std::make_unique<HostBusNode>(m_hosts->Add(label)));
      for (auto& node : m_nodes) {
        std::vector<std::string> routes;
        for (auto& other : m_nodes) {
          if (other != node) routes.push_back(other->RouteUrl());
        }
        node->Start(routes);
      }
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
  }

  HostBusNode& A() { return *m_nodes[0]; }
  HostBusNode& B() { return *m_nodes[1]; }
  HostBusNode& C() { return *m_nodes[2]; }
  BridgedHosts& Hosts() { return *m_hosts; }

  // The probe subjects are known on A and B once a message published on C reaches each:
  // C's routes to both stand.
  bool ClusterRoutesStand() {
    test_support::NatsTestClient onA(A().Url());
    test_support::NatsTestClient onB(B().Url());
    test_support::NatsTestClient onC(C().Url());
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

  // After the move: the rest of Tavelo's script and the router messages up to the
  // publisher's last, then the verdict on both directions.
  void FinishAndCheck(TwoWayTraffic& traffic, NumberedRouterPublisher& publisher, std::uint32_t taveloUp,
                      std::uint32_t routerUp) {
    const std::uint16_t taveloMessages = GetParam().taveloMessages;
    ASSERT_LT(taveloUp + kBeforeFault, taveloMessages) << "the move came after the traffic";
    EXPECT_TRUE(traffic.PumpUntil(
        [&] { return traffic.ScenarioPlayed() && !traffic.OnBus().empty() && traffic.OnBus().back() == taveloMessages; },
        kEndOfTraffic));
    const std::uint32_t lastRouter = publisher.Stop();
    EXPECT_TRUE(traffic.PumpUntil([&] { return !traffic.AtTavelo().empty() && traffic.AtTavelo().back() >= lastRouter; }));
    EXPECT_EQ(SequenceFault(traffic.OnBus(), taveloUp + 1, taveloMessages), "") << "Tavelo to the bus";
    EXPECT_EQ(SequenceFault(traffic.AtTavelo(), routerUp, lastRouter), "") << "the bus to Tavelo";
  }

 private:
  // Destroyed after TearDown has ended the programs: the nodes, then the hosts.
  std::unique_ptr<BridgedHosts> m_hosts;
  std::vector<std::unique_ptr<HostBusNode>> m_nodes;
};

TEST_P(BusPartitionTest, TheProxysNodeCutOffByAPartitionIsLeftWithinSecondsForTheNextNode) {
  const PartitionCase& row = GetParam();
  ASSERT_TRUE(ClusterRoutesStand());

  // The other members, and the test's, on node C; the proxy prefers A, then B.
  UseBusUrl(C().Url());
  auto fromTavelo = BusClient().SubscribeSync(kNumberedTaveloSubject);
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  ASSERT_NO_FATAL_FAILURE(StartSimulator(NumberedTaveloScript(1, row.taveloMessages, row.taveloGapMs)));
  StartProxy(A().Url() + "," + B().Url(), row.proxyEnvironment);
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  ASSERT_TRUE(WaitUntil([&] { return A().HasClientSubscribedTo("taveloproxy", kNumberedRouterSubject); }));

  NumberedRouterPublisher publisher(C().Url(), row.routerGap);
  TwoWayTraffic traffic(Simulator(), Proxy(), fromTavelo.get());
  ASSERT_TRUE(traffic.PumpUntil(
      [&] { return traffic.AtTavelo().size() >= kBeforeFault && traffic.OnBus().size() >= kBeforeFault; }));

  ASSERT_NO_THROW(Hosts().Cut(A().Host()));
  const std::uint32_t sentAtCut = traffic.SentByTavelo();
  ASSERT_TRUE(traffic.PumpUntil([&] { return traffic.SentByTavelo() >= sentAtCut + kSentIntoTheCut; }));
  ASSERT_TRUE(TcpConnectionEstablished(A().Host().address, HostBusNode::kClientPort))
      << "the proxy's connection to node A did not stay open through the cut: this was no partition";

  ASSERT_TRUE(traffic.PumpUntil([&] { return B().HasClientSubscribedTo("taveloproxy", kNumberedRouterSubject); },
                                kPartitionedNodeLeft))
      << "the proxy did not leave the cut-off node A for node B";
  traffic.Pump(kCatchUp);
  // What Tavelo sends from now on goes through B; the first of it to reach C shows that C
  // knows the proxy's subscriptions on B too (B told C before it passed the message on).
  const std::uint32_t taveloUp = traffic.SentByTavelo();
  ASSERT_TRUE(traffic.PumpUntil([&] { return !traffic.OnBus().empty() && traffic.OnBus().back() > taveloUp; }));
  FinishAndCheck(traffic, publisher, taveloUp, publisher.NextNumber());
}

INSTANTIATE_TEST_SUITE_P(Partitions, BusPartitionTest, ::testing::ValuesIn(kPartitionCases),
                         [](const ::testing::TestParamInfo<PartitionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
