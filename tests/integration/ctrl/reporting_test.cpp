// Report as the Error Monitor sees it: each text once, as a NUL-terminated payload whose size
// is the byte count (at most 500), under the member name, never read as a format; and the
// same text in the pane.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"

namespace {

constexpr const char* kStart = "-- reports follow --";
constexpr const char* kEnd = "-- reports end --";

// 600 characters that differ along the text, so that a cut at the wrong place shows.
std::string Long600() {
  std::string text;
  for (int i = 0; i < 600; ++i) text.push_back(static_cast<char>('A' + i % 26));
  return text;
}

struct ReportCase {
  const char* name;
  std::string text;
  int isStatus;
  std::vector<std::string> monitorTexts;  // what reaches the monitor, without the NUL
};
void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

const ReportCase kReportCases[] = {
    {"OneCharacter", "x", 1, {"x"}},
    {"Exactly499", std::string(499, 'q'), 0, {std::string(499, 'q')}},
    {"Cut600To499", Long600(), 0, {Long600().substr(0, 499)}},
    {"PercentKeptLiteral", "100% sure: %d %s %n %x %%", 1, {"100% sure: %d %s %n %x %%"}},
    {"ErrorPaneText", "Connection to Tavelo lost", 0, {"Connection to Tavelo lost"}},
    // A numbered empty line in the pane; nothing for the monitor.
    {"EmptyTextNotSent", "", 1, {}},
};

class ReportingTest : public CtrlTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportingTest, PaneGetsTheTextAndTheMonitorItsFirst499Characters) {
  const ReportCase& c = GetParam();
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  StartMonitor();
  CreateController();
  Initialize();

  Report(kStart, kStatusPane);
  Report(c.text, c.isStatus);
  Report(kEnd, kStatusPane);

  const std::vector<ReportLine> lines = Sink().Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 2], (ReportLine{c.text, c.isStatus}));

  const auto received = Monitor().MessagesBetween(kReportTextSubject, kStart, kEnd);
  ASSERT_TRUE(received) << "the markers did not reach the Error Monitor";
  ASSERT_EQ(received->size(), c.monitorTexts.size());
  for (std::size_t i = 0; i < c.monitorTexts.size(); ++i) {
    const test_support::MonitorMessage& message = (*received)[i];
    std::vector<std::uint8_t> payload(c.monitorTexts[i].begin(), c.monitorTexts[i].end());
    payload.push_back(0x00);
    // The payload is the byte count given: the text and its NUL.
    EXPECT_EQ(message.payload, payload);
    EXPECT_EQ(message.member, "TaveloProxy");
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportingTest, ::testing::ValuesIn(kReportCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The listener thread's reports reach the monitor as the window thread's do.
TEST_F(CtrlTest, ListenerThreadReportsReachTheMonitor) {
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  StartMonitor();
  CreateController();
  Initialize();

  ASSERT_TRUE(Tavelo().ConnectBack(Settings().listenerPort));
  EXPECT_TRUE(Monitor().WaitForText(kReportTextSubject, "Accepted Client Connection"));
  ASSERT_TRUE(Tavelo().SendBack({0x01, 0x61, 0x06, 0x00, 0x00, 0x00}));
  EXPECT_TRUE(Monitor().WaitForText(kReportTextSubject, "Received 6 bytes from Tavelo\n"));
  EXPECT_TRUE(Monitor().WaitForText(kReportTextSubject,
                                    "Received C_MSG_ID_TRAINING_INITIATED_RESPONSE (6101) from TAVELO "));
}

// Without a log sink the panes are skipped and the Error Monitor still hears every report.
TEST_F(CtrlTest, WithoutLogSinkReportsReachTheMonitorAlone) {
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  StartMonitor();
  CreateController();
  EXPECT_TRUE(InitializeWithoutLog());
  Report(kEnd, kStatusPane);

  const auto received = Monitor().MessagesBefore(kReportTextSubject, kEnd);
  ASSERT_TRUE(received) << "the marker did not reach the Error Monitor";
  std::vector<std::string> texts;
  for (const auto& message : *received) texts.push_back(message.Text());
  EXPECT_EQ(texts, (std::vector<std::string>{VerifiedOwnAddressLine().text, "Connected to Tavelo after 0 attempts"}));
  EXPECT_TRUE(Sink().Lines().empty());
}

}  // namespace
