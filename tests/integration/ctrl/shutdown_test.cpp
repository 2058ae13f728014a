// The controller's teardown: after a startup that failed, when the router refuses to remove
// the callback, and with the Tavelo link, the listener and the heartbeat all running, with
// and without Shutdown before the destructor.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_classes.h"
#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"
#include "tests/support/finishes_within.h"
#include "tests/support/nats_test_client.h"

namespace {

constexpr const char* kIdInfo4242 = "[PROCESS]\nTaveloProxy=4242\n";

struct FailedStartupCase {
  const char* name;
  bool classesRegistered;  // false: none; true: against a bus that is not there
};
void PrintTo(const FailedStartupCase& c, std::ostream* out) { *out << c.name; }

const FailedStartupCase kFailedStartupCases[] = {
    {"UnreachableBus", true},
    {"NoBusClasses", false},
};

class FailedStartupShutdownTest : public CtrlTest, public ::testing::WithParamInterface<FailedStartupCase> {};

TEST_P(FailedStartupShutdownTest, ReturnsAndReportsNothing) {
  WriteIdInfo(kIdInfo4242);
  if (GetParam().classesRegistered) {
    RegisterUnreachableBus();
  } else {
    UnregisterBus();
  }
  // Nothing listens on Tavelo's port either.
  ProxySettings settings = Settings();
  settings.peerPort = test_support::PickFreeLoopbackPort();
  CreateController(settings);
  Initialize();

  const std::vector<ReportLine> expected = {
      Status("Retrieved process ID from IDHelper: 4242"),
      Error("Failed to create Error Monitor member"),
      Error("Failed to create an instance of the Message Router COM object"),
      VerifiedOwnAddressLine(),
      Error("Failed to Connect to Tavelo after 5 attempts"),
  };
  ASSERT_EQ(Sink().Lines(), expected);

  Shutdown();
  EXPECT_EQ(Sink().Lines(), expected);
  DestroyController();
  EXPECT_EQ(Sink().Lines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedStartupShutdownTest, ::testing::ValuesIn(kFailedStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct RemoveFailureCase {
  const char* name;
  HRESULT result;
  const char* errorText;  // what reaches the Error Monitor's error subject
};
void PrintTo(const RemoveFailureCase& c, std::ostream* out) { *out << c.name; }

const RemoveFailureCase kRemoveFailureCases[] = {
    {"Unspecified", E_FAIL, "Failed to remove message router member - Unspecified error"},
    {"Disconnected", RPC_E_DISCONNECTED,
     "Failed to remove message router member - The object invoked has disconnected from its clients."},
    // No system text: the error-text fallbacks.
    {"NotRegistered", CONNECT_E_NOCONNECTION, "Failed to remove message router member - Unknown error 0x80040200"},
    {"DispatchRange", MakeHresult(0x80040205), "Failed to remove message router member - IDispatch error #5"},
};

class RemoveFailureTest : public CtrlTest, public ::testing::WithParamInterface<RemoveFailureCase> {};

TEST_P(RemoveFailureTest, ErrorMonitorGetsTheCodesTextAndTheTeardownGoesOn) {
  const RemoveFailureCase& c = GetParam();
  CFakeMessageRouter& router = StartOnFakeRouter(c.result);
  IMessageRouterCallback* callback = router.HeldCallback();
  ASSERT_NE(callback, nullptr);
  const std::vector<ReportLine> linesBefore = Sink().Lines();

  Shutdown();

  const auto error = Monitor().WaitForText(kReportErrorSubject, c.errorText);
  ASSERT_TRUE(error) << "no error report reached the Error Monitor";
  std::vector<std::uint8_t> payload(c.errorText, c.errorText + std::string(c.errorText).size());
  payload.push_back(0x00);
  EXPECT_EQ(error->payload, payload);
  EXPECT_EQ(error->member, "TaveloProxy");
  // The Error Monitor alone: nothing in the panes.
  EXPECT_EQ(Sink().Lines(), linesBefore);
  ASSERT_EQ(router.Removed().size(), 1u);
  EXPECT_EQ(router.Removed()[0], callback);
  // The router interface was released all the same: only the test's reference is left.
  EXPECT_EQ(router.References(), 1u);

  DestroyController();
  // The controller's reference to the object that the router kept (see callback_test.cpp).
  Window().Call([&] { callback->Release(); });
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoveFailureTest, ::testing::ValuesIn(kRemoveFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Brings the whole link up: the request reached Tavelo, Tavelo connected back and answered,
// and the heartbeat has sent session time at least once.
void BringLinkUp(test_support::CFakeTavelo& tavelo, CRecordingReporter& sink, std::uint16_t listenerPort) {
  ASSERT_TRUE(tavelo.WaitForFrame(0x9103)) << "no request message reached Tavelo";
  ASSERT_TRUE(tavelo.ConnectBack(listenerPort));
  ASSERT_TRUE(sink.WaitFor(Status("Accepted Client Connection")));
  // C_MSG_ID_TAVELO_RESPONSE_MESSAGE with a non-zero answer starts the heartbeat.
  ASSERT_TRUE(tavelo.SendBack({0x04, 0x91, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}));
  ASSERT_TRUE(sink.WaitFor(Status("SENDING SESSION TIME")));
  const auto sessionTime = tavelo.WaitForFrame(0x6301);
  ASSERT_TRUE(sessionTime) << "no session time reached Tavelo";
  EXPECT_EQ(sessionTime->bytes.size(), 24u);
}

struct LinkUpCase {
  const char* name;
  bool shutdownFirst;
};
void PrintTo(const LinkUpCase& c, std::ostream* out) { *out << c.name; }

const LinkUpCase kLinkUpCases[] = {
    {"ShutdownThenDestructor", true},
    {"DestructorWithoutShutdown", false},
};

class LinkUpTeardownTest : public CtrlTest, public ::testing::WithParamInterface<LinkUpCase> {};

TEST_P(LinkUpTeardownTest, EndsTheWorkersAndClosesBothConnections) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  CreateController();
  Initialize();
  BringLinkUp(Tavelo(), Sink(), Settings().listenerPort);
  if (HasFatalFailure()) return;
  const std::size_t linesBefore = Sink().Lines().size();

  // A teardown that hangs would leave the window thread stuck: the program ends loudly.
  std::future<void> done = GetParam().shutdownFirst ? PostShutdown() : PostDestroy();
  test_support::EndsWithin("the controller's teardown", done);

  // Closed by the teardown itself, before any destructor of the link's pieces runs.
  EXPECT_TRUE(Tavelo().WaitForEnd(0)) << "the outbound connection stayed open";
  EXPECT_TRUE(Tavelo().WaitForBackClosed()) << "the inbound connection stayed open";
  if (GetParam().shutdownFirst) DestroyController();
  // A teardown is no failure: neither a lost link nor a vanished client is reported; at most
  // a session time that was due just before it.
  const std::vector<ReportLine> lines = Sink().Lines();
  for (std::size_t i = linesBefore; i < lines.size(); ++i) EXPECT_EQ(lines[i], Status("SENDING SESSION TIME"));
}

INSTANTIATE_TEST_SUITE_P(Cases, LinkUpTeardownTest, ::testing::ValuesIn(kLinkUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Tavelo accepts and then reads nothing more: the router deliveries' sends fill the socket
// and block on the delivery thread. The window thread is not held up by it, and Shutdown
// still ends (the link is interrupted, RemoveMember waits for the blocked delivery).
TEST_F(CtrlTest, ShutdownEndsWhileADeliveryIsBlockedOnATaveloThatDoesNotRead) {
  WriteIdInfo(kIdInfo4242);
  StartMonitor();
  CreateController();
  Initialize();
  ASSERT_TRUE(Tavelo().WaitForFrame(0x9103)) << "no request message reached Tavelo";
  Tavelo().StopReading();

  constexpr int kMessages = 150000;
  test_support::NatsTestClient member(Server().Url());
  ASSERT_NO_FATAL_FAILURE(PublishFaultActivityFlood(member, kMessages));

  // The relay stalls once the buffers are full: the line count stops growing.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::size_t lines = Sink().Lines().size();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::size_t now = Sink().Lines().size();
    if (now == lines) break;
    lines = now;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the relay never stalled";
  }
  ASSERT_LT(lines, static_cast<std::size_t>(kMessages)) << "Tavelo's socket took everything";

  // The window thread is free meanwhile: a call on it returns at once.
  Window().Call([] {}, std::chrono::seconds(5));
  // A Shutdown that hangs would leave the window thread stuck: the program ends loudly.
  std::future<void> done = PostShutdown();
  test_support::EndsWithin("Shutdown while Tavelo read nothing", done);
}

TEST_F(CtrlTest, DestroyedBeforeInitializeIsSafe) {
  CreateController();
  DestroyController();
  EXPECT_TRUE(Sink().Lines().empty());
}

}  // namespace
