// The controller's startup against real neighbours: the lines it logs, in order, for each
// state of IDInfo.ini and of the bus; what reaches the Error Monitor; the announcement on
// the bus; the request that opens the Tavelo link.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "link/station_address.h"
#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"
#include "tests/support/nats_test_client.h"

namespace {

using test_support::CErrorMonitorResponder;
using test_support::NatsTestClient;

enum class Bus {
  kWithMonitor,    // server and an Error Monitor that admits members
  kNoMonitor,      // server, but nobody answers addmember
  kUnreachable,    // the classes point at a port where no server listens
  kNoClasses,      // neither class is registered
};

constexpr const char* kIdInfo4242 = "[PROCESS]\r\nTaveloProxy=4242\r\n";
// The start of a binary file with NULs and bytes that are no text in any code page.
constexpr char kGarbage[] = "\x7f" "ELF\x02\x01\x01\0\0 [[[ ==\n\xff\xfe";
const ReportLine kRetrieved4242 = Status("Retrieved process ID from IDHelper: 4242");
const ReportLine kNoProcessId = Error("Failed to get our process ID from IDHelper");
const ReportLine kNoMonitorMember = Error("Failed to create Error Monitor member");
const ReportLine kNoRouter = Error("Failed to create an instance of the Message Router COM object");
const ReportLine kConnected = Status("Connected to Tavelo after 0 attempts");

struct StartupCase {
  const char* name;
  std::optional<std::string> idInfo;  // nullopt: no file at all
  Bus bus;
  std::vector<ReportLine> linesBeforeSession;
  std::uint32_t processId;
};
void PrintTo(const StartupCase& c, std::ostream* out) { *out << c.name; }

const StartupCase kStartupCases[] = {
    {"AllPresent", kIdInfo4242, Bus::kWithMonitor, {kRetrieved4242}, 4242},
    {"IdInfoMissing", std::nullopt, Bus::kWithMonitor, {kNoProcessId}, 0},
    {"IdInfoEmpty", "", Bus::kWithMonitor, {kNoProcessId}, 0},
    {"IdInfoGarbage", std::string(kGarbage, sizeof kGarbage - 1), Bus::kWithMonitor,
     {kNoProcessId}, 0},
    {"IdInfoValueNotANumber", "[PROCESS]\nTaveloProxy=abc\n", Bus::kWithMonitor, {kNoProcessId}, 0},
    {"IdInfoValueZero", "[PROCESS]\nTaveloProxy=0\n", Bus::kWithMonitor, {kNoProcessId}, 0},
    {"IdInfoKeyInOtherSection", "[OTHER]\nTaveloProxy=7\n", Bus::kWithMonitor, {kNoProcessId}, 0},
    {"NoMonitorResponder", kIdInfo4242, Bus::kNoMonitor, {kRetrieved4242, kNoMonitorMember}, 4242},
    {"NoBus", kIdInfo4242, Bus::kUnreachable, {kRetrieved4242, kNoMonitorMember, kNoRouter}, 4242},
    {"NoBusClasses", kIdInfo4242, Bus::kNoClasses, {kRetrieved4242, kNoMonitorMember, kNoRouter}, 4242},
    {"NoBusNoIdInfo", std::nullopt, Bus::kUnreachable, {kNoProcessId, kNoMonitorMember, kNoRouter}, 0},
};

class StartupTest : public CtrlTest, public ::testing::WithParamInterface<StartupCase> {};

// The request that introduces this station to Tavelo: 0x9103, length 20, the station
// address (here the host's own, which verified) NUL-padded to 16 bytes.
std::vector<std::uint8_t> ExpectedRequest() {
  std::vector<std::uint8_t> request = {0x03, 0x91, 0x14, 0x00};
  const std::string address = GetLocalAddress();
  request.insert(request.end(), address.begin(), address.end());
  request.resize(20, 0x00);
  return request;
}

TEST_P(StartupTest, LogsEachStepInOrderAndStillStartsTheSession) {
  const StartupCase& c = GetParam();
  if (c.idInfo) WriteIdInfo(*c.idInfo);
  switch (c.bus) {
    case Bus::kWithMonitor: StartMonitor(CErrorMonitorResponder::AddMember::kAnswer); break;
    case Bus::kNoMonitor: StartMonitor(CErrorMonitorResponder::AddMember::kNoResponder); break;
    case Bus::kUnreachable: RegisterUnreachableBus(); break;
    case Bus::kNoClasses: UnregisterBus(); break;
  }
  NatsTestClient observer(Server().Url());
  const NatsSubscriptionPtr announcements = observer.SubscribeSync(RouterSubject(0x610A));

  CreateController();
  EXPECT_TRUE(Initialize());

  std::vector<ReportLine> expected = c.linesBeforeSession;
  expected.push_back(VerifiedOwnAddressLine());
  expected.push_back(kConnected);
  EXPECT_EQ(Sink().Lines(), expected);
  EXPECT_EQ(Window().Call([this] { return Ctrl().ProcessId(); }), c.processId);

  const auto request = Tavelo().WaitForFrame(0x9103);
  ASSERT_TRUE(request) << "no request message reached Tavelo";
  EXPECT_EQ(request->bytes, ExpectedRequest());

  if (c.bus == Bus::kUnreachable || c.bus == Bus::kNoClasses) return;

  // Announced with this station's process ID as sender, whatever IDInfo.ini gave, and the
  // operating system's process ID in the body.
  const NatsMsgPtr announced = NatsTestClient::Next(announcements.get(), 10000);
  ASSERT_NE(announced, nullptr) << "no PROCESSSTARTUPCOMPLETE on the bus";
  std::vector<std::uint8_t> body = {0x0A, 0x61, 0x08, 0x00};
  const std::vector<std::uint8_t> pid = OwnPidBytes();
  body.insert(body.end(), pid.begin(), pid.end());
  EXPECT_EQ(NatsTestClient::Payload(announced.get()), body);
  EXPECT_EQ(NatsTestClient::Header(announced.get(), kSenderHeader), std::to_string(c.processId));
  EXPECT_EQ(NatsTestClient::Header(announced.get(), kCallHeader), std::string(kCallAnnounce));

  // The reports made once the Error Monitor object exists reach it, also after a failed
  // addmember; the process ID line came before it and reaches only the pane.
  constexpr const char* kMarker = "end of startup";
  Report(kMarker, kStatusPane);
  const auto texts = Monitor().MessagesBefore(kReportTextSubject, kMarker);
  ASSERT_TRUE(texts) << "the marker report did not reach the Error Monitor";
  std::vector<std::string> expectedTexts;
  if (c.bus == Bus::kNoMonitor) expectedTexts.push_back(kNoMonitorMember.text);
  expectedTexts.push_back(VerifiedOwnAddressLine().text);
  expectedTexts.push_back(kConnected.text);
  std::vector<std::string> received;
  for (const auto& message : *texts) received.push_back(message.Text());
  EXPECT_EQ(received, expectedTexts);

  if (c.bus == Bus::kWithMonitor) {
    const auto members = Monitor().Messages(kAddMemberSubject);
    ASSERT_EQ(members.size(), 1u);
    const std::string name(members[0].payload.begin(), members[0].payload.end());
    EXPECT_EQ(name, "TaveloProxy");
    EXPECT_EQ(members[0].memberId, "0");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartupTest, ::testing::ValuesIn(kStartupCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
