// A bus that is not there at the startup and comes later: the startup's lines stay those of
// a missing bus, and once the bus comes the controller joins it as the startup would have
// (the Error Monitor member, the 26 subscriptions, the announcement) and says so. Losing and
// regaining the bus is one Error line each, naming the server and never its credentials.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/scoped_bus_event_sink.h"

namespace {

using namespace std::chrono_literals;
using test_support::CErrorMonitorResponder;
using test_support::CScopedBusEventSink;
using test_support::NatsTestClient;

constexpr const char* kIdInfo4242 = "[PROCESS]\nTaveloProxy=4242\n";
constexpr const char* kSecret = "s3cret";
constexpr auto kJoinDeadline = 30s;

// Passes the bus's events on to the controller, but holds a join back until the test has its
// own listeners on the bus, so that what the join sends is seen whatever the timing.
class CGatedBusEvents final : public IBusEvents {
 public:
  explicit CGatedBusEvents(IBusEvents& target) : m_target(target) {}

  void Open() {
    {
      std::lock_guard lock(m_lock);
      m_open = true;
    }
    m_opened.notify_all();
  }

  void OnBusJoined(const char* server) override {
    {
      std::unique_lock lock(m_lock);
      m_opened.wait_for(lock, kJoinDeadline, [this] { return m_open; });
    }
    m_target.OnBusJoined(server);
  }
  void OnBusLost(const char* server) override { m_target.OnBusLost(server); }
  void OnBusReconnected(const char* server) override { m_target.OnBusReconnected(server); }
  void OnBusMoved(const char* from, const char* to) override { m_target.OnBusMoved(from, to); }

 private:
  IBusEvents& m_target;
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_open = false;
};

bool AnyLineHolds(const std::vector<ReportLine>& lines, const std::string& text) {
  for (const ReportLine& line : lines) {
    if (line.text.find(text) != std::string::npos) return true;
  }
  return false;
}

class BusJoinTest : public CtrlTest {
 protected:
  void TearDown() override {
    // The watcher goes before the controller does (CtrlTest::TearDown destroys it).
    m_watcher.reset();
    CtrlTest::TearDown();
  }
  // The bus layer's watcher for the test; gone before the controller is.
  void Watch(IBusEvents& sink) { m_watcher = std::make_unique<CScopedBusEventSink>(sink); }

 private:
  std::unique_ptr<CScopedBusEventSink> m_watcher;
};

TEST_F(BusJoinTest, ABusThatComesLateIsJoinedAsTheStartupWouldHaveAndItsLossIsTold) {
  WriteIdInfo(kIdInfo4242);
  test_support::NatsServer late;
  late.Stop();
  BusOptions options;
  options.url = "nats://taveloproxy:" + std::string(kSecret) + "@127.0.0.1:" + std::to_string(late.Port());
  options.reconnectWait = 100ms;
  options.retryFirstConnect = true;
  RegisterBusClasses(options);

  CreateController();
  CGatedBusEvents gate(Ctrl().BusEvents());
  // Gone before the gate is, and before the server's end is told.
  const CScopedBusEventSink watcher(gate);
  Initialize();
  // The startup says what it says with no bus at all.
  const std::vector<ReportLine> expectedStartup = {
      Status("Retrieved process ID from IDHelper: 4242"), Error("Failed to create Error Monitor member"),
      Error("Failed to create an instance of the Message Router COM object"), VerifiedOwnAddressLine(),
      Status("Connected to Tavelo after 0 attempts")};
  EXPECT_EQ(Sink().Lines(), expectedStartup);

  late.Restart();
  CErrorMonitorResponder monitor(late.Url(), CErrorMonitorResponder::AddMember::kAnswer);
  NatsTestClient member(late.Url());
  const NatsSubscriptionPtr announcements = member.SubscribeSync(RouterSubject(0x610A));
  gate.Open();

  const std::string server = late.Url();
  ASSERT_TRUE(Sink().WaitFor(Status("Joined the Message Router at " + server), 1, kJoinDeadline));
  std::vector<ReportLine> expectedAfterJoin = expectedStartup;
  // The member that failed at the startup is made: one line says so, after that failure.
  expectedAfterJoin.push_back(Error("Created Error Monitor member after 2 attempts"));
  expectedAfterJoin.push_back(Status("Joined the Message Router at " + server));
  EXPECT_EQ(Sink().Lines(), expectedAfterJoin) << "the join reported a failure";

  const std::vector<test_support::MonitorMessage> added = monitor.Messages(kAddMemberSubject);
  ASSERT_EQ(added.size(), 1u) << "the Error Monitor member was not created once";
  EXPECT_EQ(added[0].Text(), "TaveloProxy");
  EXPECT_TRUE(monitor.WaitForText(kReportTextSubject, "Joined the Message Router at " + server));

  const NatsMsgPtr announced = NatsTestClient::Next(announcements.get(), 10000);
  ASSERT_NE(announced, nullptr) << "no PROCESSSTARTUPCOMPLETE after the join";
  EXPECT_EQ(NatsTestClient::Payload(announced.get()), ExpectedStartupComplete());
  EXPECT_EQ(NatsTestClient::Header(announced.get(), kSenderHeader), "4242");
  EXPECT_EQ(NatsTestClient::Header(announced.get(), kCallHeader), std::string(kCallAnnounce));

  // The subscriptions stand: another member's router message reaches Tavelo.
  const std::vector<std::uint8_t> runStateUpdate = {0x23, 0x61, 0x04, 0x00};
  member.Publish(RouterSubject(0x6123), runStateUpdate, {{kSenderHeader, "77"}, {kCallHeader, kCallSubmit}});
  const auto frame = Tavelo().WaitForFrame(0x6123);
  ASSERT_TRUE(frame) << "a router message after the join did not reach Tavelo";
  EXPECT_EQ(frame->bytes, runStateUpdate);

  late.Restart();
  EXPECT_TRUE(Sink().WaitFor(Error("Lost the connection to the Message Router at " + server), 1, kJoinDeadline));
  EXPECT_TRUE(Sink().WaitFor(Error("Reconnected to the Message Router at " + server), 1, kJoinDeadline));
  EXPECT_EQ(Ctrl().StatusSnapshot().busReconnects, 1u);
  EXPECT_FALSE(AnyLineHolds(Sink().Lines(), kSecret)) << "a line shows the bus credentials";
}

TEST_F(BusJoinTest, TheJoinRegistersTheTwentySixIdsAndAnnouncesWithTheProcessId) {
  WriteIdInfo(kIdInfo4242);
  RegisterUnreachableBus();
  CreateController();
  Watch(Ctrl().BusEvents());
  Initialize();
  ASSERT_TRUE(Sink().WaitFor(Error("Failed to create an instance of the Message Router COM object")));

  // The bus is there now: its Error Monitor, and a router that records what it is given.
  BusOptions options;
  options.url = Server().Url();
  RegisterBusClasses(options);
  StartMonitor();
  CFakeMessageRouter& router = InstallFakeRouter();
  // As the bus client's thread tells it.
  std::thread([this] { Ctrl().BusEvents().OnBusJoined("nats://127.0.0.1:4222"); }).join();

  ASSERT_TRUE(Sink().WaitFor(Status("Joined the Message Router at nats://127.0.0.1:4222")));
  const std::vector<RouterCall> registered = router.Registered();
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].ids, kExpectedRouterIds);
  EXPECT_EQ(registered[0].count, 26);
  EXPECT_NE(registered[0].callback, nullptr);
  EXPECT_EQ(registered[0].processId, 4242u);
  const std::vector<RouterCall> announced = router.Announced();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].message, ExpectedStartupComplete());
  EXPECT_EQ(announced[0].processId, 4242u);
  EXPECT_EQ(Monitor().Messages(kAddMemberSubject).size(), 1u);

  // A second notice (a reconnect) finds nothing left to do.
  std::thread([this] { Ctrl().BusEvents().OnBusReconnected("nats://127.0.0.1:4222"); }).join();
  ASSERT_TRUE(Sink().WaitFor(Error("Reconnected to the Message Router at nats://127.0.0.1:4222")));
  Report("marker", kStatusPane);  // runs after any join that the notice queued
  EXPECT_EQ(router.Registered().size(), 1u);
  EXPECT_EQ(router.Announced().size(), 1u);
}

TEST_F(BusJoinTest, AMoveToAnotherServerIsOneLineNamingBoth) {
  CreateController();
  Watch(Ctrl().BusEvents());
  Initialize();
  std::thread([this] {
    Ctrl().BusEvents().OnBusMoved("nats://10.1.4.1:4222", "nats://10.1.4.2:4222");
  }).join();
  EXPECT_TRUE(Sink().WaitFor(Error("Moved to the Message Router at nats://10.1.4.2:4222 (from nats://10.1.4.1:4222)")));
  EXPECT_EQ(Ctrl().StatusSnapshot().busReconnects, 1u);
}

}  // namespace
