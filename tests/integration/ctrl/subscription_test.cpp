// What the controller hands the Message Router at startup, seen through a fake router in the
// class table: the 26 subscribed IDs in their order, the subscriber's process ID, the
// PROCESSSTARTUPCOMPLETE announcement; and the reports when the router refuses either call.
// The Error Monitor is the bus's, with the in-test monitor behind it.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"

namespace {

// One IdInfo content and the process ID that both router calls must then carry; a nullopt idInfo
// means the test writes no IdInfo at all.
struct ProcessIdCase {
  const char* name;
  std::optional<std::string> idInfo;
  std::uint32_t processId;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure output instead of the object's bytes.
void PrintTo(const ProcessIdCase& c, std::ostream* out) { *out << c.name; }

// A missing IdInfo and a stored 0 both reach the router as process ID 0. The last case shows how a
// value is read: section and key match in lower case, the blanks after the equals sign are
// skipped, and 42abc gives 42.
const ProcessIdCase kProcessIdCases[] = {
    {"FromIdInfo", "[PROCESS]\nTaveloProxy=4242\n", 4242},
    {"IdInfoMissing", std::nullopt, 0},
    {"ValueZero", "[PROCESS]\nTaveloProxy=0\n", 0},
    {"LeadingDigitsOnly", "[process]\ntaveloproxy=  42abc\n", 42},
};

class SubscriptionTest : public CtrlTest, public ::testing::WithParamInterface<ProcessIdCase> {};

TEST_P(SubscriptionTest, RouterGetsTheIdsInOrderAndTheProcessIdOfIdInfo) {
  const ProcessIdCase& c = GetParam();
  if (c.idInfo) WriteIdInfo(*c.idInfo);
  StartMonitor();
  // The fake has to be in place before the controller starts, because registration and
  // announcement are both made during startup and are only read back afterwards.
  CFakeMessageRouter& router = InstallFakeRouter();
  CreateController();
  Initialize();

  const std::vector<RouterCall> registered = router.Registered();
  // An ASSERT, since registered[0] below must not be read from an empty list; more than one
  // registration fails here too.
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].ids, kExpectedRouterIds);
  EXPECT_EQ(registered[0].count, 26);
  EXPECT_NE(registered[0].callback, nullptr);
  EXPECT_EQ(registered[0].processId, c.processId);

  const std::vector<RouterCall> announced = router.Announced();
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(announced[0].message, ExpectedStartupComplete());
  EXPECT_EQ(announced[0].length, 8);
  EXPECT_EQ(announced[0].reserved, 0);
  EXPECT_EQ(announced[0].processId, c.processId);
}

INSTANTIATE_TEST_SUITE_P(Cases, SubscriptionTest, ::testing::ValuesIn(kProcessIdCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the router answers to each call, and what must be reported before the Tavelo session. The
// lines common to every case are appended by the test, so a case lists only its own.
struct RefusalCase {
  const char* name;
  HRESULT registerResult;
  HRESULT announceResult;
  std::vector<ReportLine> linesBeforeSession;
  std::vector<std::string> monitorTextsBeforeSession;
};
void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// These constants must stay above kRefusalCases: dynamic initialization within a file runs from
// top to bottom, and the table copies them.
const ReportLine kRetrieved = Status("Retrieved process ID from IDHelper: 4242");
const ReportLine kRegisterFailed = Error("Failed to register for message with Message Router");
const ReportLine kAnnounceFailed = Error("Unable to send message: PROCESSSTARTUPCOMPLETE ");

// The two lists differ on purpose. kRetrieved is expected at the sink but in no monitor list,
// while "Unable to register for messages" is expected at the monitor and not at the sink. The
// failure codes vary, yet the expected texts do not depend on them.
const RefusalCase kRefusalCases[] = {
    {"BothAccepted", S_OK, S_OK, {kRetrieved}, {}},
    {"RegisterRefused", E_FAIL, S_OK, {kRetrieved, kRegisterFailed},
     // The second text goes to the Error Monitor alone.
     {kRegisterFailed.text, "Unable to register for messages"}},
    {"AnnounceRefused", S_OK, RPC_E_DISCONNECTED, {kRetrieved, kAnnounceFailed}, {kAnnounceFailed.text}},
    {"BothRefused", CO_E_NOTINITIALIZED, E_INVALIDARG, {kRetrieved, kRegisterFailed, kAnnounceFailed},
     {kRegisterFailed.text, "Unable to register for messages", kAnnounceFailed.text}},
};

class RouterRefusalTest : public CtrlTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RouterRefusalTest, EachRefusalIsReportedAndTheStartupGoesOn) {
  const RefusalCase& c = GetParam();
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  StartMonitor();
  CFakeMessageRouter& router = InstallFakeRouter();
  router.SetRegisterResult(c.registerResult);
  router.SetAnnounceResult(c.announceResult);
  CreateController();
  Initialize();

  // A refused registration does not keep the announcement from being tried.
  EXPECT_EQ(router.Announced().size(), 1u);

  // The whole list is compared, so a missing, extra or reordered line fails. BothRefused, for
  // example, expects its three lines and then the two of the session, five in all.
  std::vector<ReportLine> expected = c.linesBeforeSession;
  expected.push_back(VerifiedOwnAddressLine());
  expected.push_back(Status("Connected to Tavelo after 0 attempts"));
  EXPECT_EQ(Sink().Lines(), expected);

  // The marker closes the list of texts at the Error Monitor: whatever arrived before it is the
  // complete startup output, so a surplus text shows up without waiting for a timeout.
  constexpr const char* kMarker = "end of startup";
  Report(kMarker, kStatusPane);
  const auto texts = Monitor().MessagesBefore(kReportTextSubject, kMarker);
  ASSERT_TRUE(texts) << "the marker report did not reach the Error Monitor";
  std::vector<std::string> expectedTexts = c.monitorTextsBeforeSession;
  expectedTexts.push_back(VerifiedOwnAddressLine().text);
  expectedTexts.push_back("Connected to Tavelo after 0 attempts");
  std::vector<std::string> received;
  for (const auto& message : *texts) received.push_back(message.Text());
  EXPECT_EQ(received, expectedTexts);
}

INSTANTIATE_TEST_SUITE_P(Cases, RouterRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
