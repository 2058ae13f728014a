// Every tool writes its times in RFC 3339 with the local zone's offset, so that lines of
// stations in different zones can be put side by side: error-monitor's report lines and
// tavelo-sim's lines (router-tap's are checked with its lines).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;
using test_support::NatsTestClient;

// POSIX TZ: "<-0330>3:30" is 3 h 30 min west of UTC.
const std::vector<std::string> kZoneWest = {"TZ=<-0330>3:30"};
constexpr std::string_view kWestTimeShape = "9999-99-99T99:99:99.999-03:30 ";

class ToolTimesTest : public test_support::NatsServerSuite {};

TEST_F(ToolTimesTest, ErrorMonitorLinesCarryTheZonesOffset) {
  ChildProcess monitor(kErrorMonitorProgram, {"-s", Server().Url()}, ChildProcess::Output::kCapture, kZoneWest);
  ASSERT_TRUE(monitor.WaitForStdout("error-monitor: listening on "));
  NatsTestClient member(Server().Url());
  member.Publish(kReportTextSubject, {'h', 'i', 0}, {{kMemberHeader, "M"}});
  const std::optional<std::string> line = monitor.ReadStdoutLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(AfterShape(*line, kWestTimeShape), "text M: hi") << *line;
}

TEST(ToolTimesArgumentsTest, TaveloSimLinesCarryTheZonesOffset) {
  const RunResult run = RunToEnd(kTaveloSimProgram, {"--port", "0", "--seconds", "1"}, kZoneWest);
  ASSERT_EQ(run.exitCode, kExitOk) << run.Stderr();
  ASSERT_FALSE(run.stdoutLines.empty());
  for (const std::string& line : run.stdoutLines) {
    if (line.starts_with("tavelo-sim: ")) continue;  // its own notes, which carry no time
    EXPECT_TRUE(AfterShape(line, kWestTimeShape)) << line;
  }
}

}  // namespace
