// error-monitor as a child process: it admits members, prints one "<time> <kind> <member>:
// <text>" line per event (and appends it to --log), ends with status 0 on SIGTERM or SIGINT,
// and refuses bad arguments with a message and status 2.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace bus_test;
using namespace tools_test;
using test_support::ChildProcess;
using test_support::Headers;
using test_support::NatsTestClient;

// The tests share the suite's bus server, but each starts its own error-monitor process and reads
// the events from that process's stdout.
class ErrorMonitorToolTest : public test_support::NatsServerSuite {
 protected:
  // Starts error-monitor on the suite's server and waits until it listens.
  std::unique_ptr<ChildProcess> StartMonitor(std::vector<std::string> extraArgs = {}) {
    std::vector<std::string> args = {"--server", Server().Url()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto monitor = std::make_unique<ChildProcess>(kErrorMonitorProgram, args);
    // Waiting matters because the bus keeps no messages for a later subscriber: an event published
    // before the tool listens would be lost. The tests then read the next stdout line as their
    // first event.
    if (!monitor->WaitForStdout("error-monitor: listening on " + Server().Url())) {
      // ADD_FAILURE instead of an ASSERT, which cannot be used in a function that returns a value;
      // the caller still gets the process.
      ADD_FAILURE() << "error-monitor did not start listening";
    }
    return monitor;
  }
};

TEST_F(ErrorMonitorToolTest, AdmitsTheProxyAndPrintsAndLogsItsReports) {
  CTempDir dir;
  // The log already holds a line when the tool opens it, so the comparison at the end tells
  // appending from overwriting. The inner block closes the stream, and so flushes the line, before
  // the tool starts.
  const std::string logPath = dir.Path() + "/monitor.log";
  { std::ofstream(logPath) << "an earlier run\n"; }
  std::unique_ptr<ChildProcess> tool = StartMonitor({"--log", logPath});

  ScopedBusClasses classes(TestBusOptions(Server().Url()));
  HRESULT hr = E_FAIL;
  CComPtr<IErrorMonitor> monitor = CreateErrorMonitor(&hr);
  ASSERT_EQ(hr, S_OK);
  const CComBSTR name = CComBSTR::FromNarrow("TaveloProxy");
  ASSERT_EQ(monitor->AddMember(name.Get(), 0), S_OK);
  const std::string status = "12. Message Handler Received - C_MSG_ID_SCENARIO_RUN_STATE_UPDATE - 6123";
  // The length passed counts the terminating NUL, hence size() + 1.
  EXPECT_EQ(monitor->ReportText(name.Get(), static_cast<std::int32_t>(status.size() + 1), status.c_str()), S_OK);
  const std::string failure = "3. RemoveMember failed - Unspecified error";
  EXPECT_EQ(monitor->ReportErrorText(name.Get(), static_cast<std::int32_t>(failure.size() + 1), failure.c_str()),
            S_OK);
  // Six bytes: a, tab, b, CR, LF and the NUL. The control characters must come out as \x09, \x0D
  // and \x0A, which keeps the event on one line.
  EXPECT_EQ(monitor->ReportText(name.Get(), 6, "a\tb\r\n"), S_OK);
  EXPECT_EQ(monitor->RemoveMember(0), S_OK);

  // Same order as the calls above. RemoveMember was given only the ID 0, yet its line must name
  // the member.
  const std::vector<std::string> expected = {
      "addmember TaveloProxy: id 0",
      "text TaveloProxy: " + status,
      "error TaveloProxy: " + failure,
      "text TaveloProxy: a\\x09b\\x0D\\x0A",
      "removemember TaveloProxy: id 0",
  };
  std::string printed;
  for (const std::string& want : expected) {
    SCOPED_TRACE(want);
    std::optional<std::string> line = tool->ReadStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(AfterTimeStamp(*line), want) << *line;
    // Kept with its time stamp, so that the log has to match stdout byte for byte and not just in
    // the text after the stamp.
    printed += *line + "\n";
  }

  tool->Signal(SIGTERM);
  EXPECT_EQ(tool->Wait(), kExitOk);
  // Read only after Wait, when the tool has ended and can add nothing more to the log.
  EXPECT_EQ(ReadWholeFile(logPath), "an earlier run\n" + printed);
}

// One message published directly on the bus, without the IErrorMonitor client, so that headers and
// payloads can take forms that the client calls above do not produce.
struct RawEventCase {
  const char* name;
  const char* subject;
  Headers headers;
  std::string payload;
  std::string line;  // after the time stamp
};

// Payloads with a NUL are built with an explicit length, as a plain literal would stop at the
// first one. Only one trailing NUL is dropped: the four bytes a, NUL, b, NUL print as a\x00b.
// UTF-8 bytes pass unescaped. For removemember the payload's name wins over the header's, which
// serves when the payload is empty.
const RawEventCase kRawEventCases[] = {
    {"TextWithItsNul", kReportTextSubject, {{kMemberHeader, "M"}}, std::string("hello\0", 6), "text M: hello"},
    {"TextWithoutNul", kReportTextSubject, {{kMemberHeader, "M"}}, "hello", "text M: hello"},
    {"OnlyTheLastNulDropped", kReportTextSubject, {{kMemberHeader, "M"}}, std::string("a\0b\0", 4),
     "text M: a\\x00b"},
    {"LineBreakStaysInOneLine", kReportErrorSubject, {{kMemberHeader, "M"}}, std::string("one\ntwo\0", 8),
     "error M: one\\x0Atwo"},
    {"Utf8Passes", kReportTextSubject, {{kMemberHeader, "T\xC3\xA4velo"}}, std::string("gr\xC3\xBC\xC3\x9F\0", 7),
     "text T\xC3\xA4velo: gr\xC3\xBC\xC3\x9F"},
    {"NoMemberHeader", kReportTextSubject, {}, std::string("x\0", 2), "text : x"},
    {"AddMemberWithoutReplySubject", kAddMemberSubject, {{kMemberIdHeader, "3"}}, "P", "addmember P: id 3"},
    {"RemoveMemberNamedInHeader", kRemoveMemberSubject, {{kMemberHeader, "Q"}, {kMemberIdHeader, "4"}}, "",
     "removemember Q: id 4"},
    {"RemoveMemberNamedInPayload", kRemoveMemberSubject, {{kMemberHeader, "Q"}, {kMemberIdHeader, "4"}}, "R",
     "removemember R: id 4"},
};

TEST_F(ErrorMonitorToolTest, PrintsEachEventAsOneLine) {
  std::unique_ptr<ChildProcess> tool = StartMonitor();
  NatsTestClient member(Server().Url());
  // All events go out on one connection, which keeps their order, so the lines can be read back in
  // table order.
  for (const RawEventCase& c : kRawEventCases) {
    member.Publish(c.subject, std::vector<std::uint8_t>(c.payload.begin(), c.payload.end()), c.headers);
  }
  // Not an event of the monitor: no line; the sentinel after it is the next one.
  member.Publish("corvale.errormonitor.other", {'x', 0}, {{kMemberHeader, "M"}});
  // Since this line must directly follow the last case's, it proves that the other subject printed
  // nothing, with no need to wait for silence.
  member.Publish(kReportTextSubject, {'e', 'n', 'd', 0}, {{kMemberHeader, "M"}});

  for (const RawEventCase& c : kRawEventCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> line = tool->ReadStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(AfterTimeStamp(*line), c.line) << *line;
  }
  std::optional<std::string> last = tool->ReadStdoutLine();
  ASSERT_TRUE(last);
  EXPECT_EQ(AfterTimeStamp(*last), "text M: end");
}

TEST_F(ErrorMonitorToolTest, AnswersEveryAddMemberRequest) {
  std::unique_ptr<ChildProcess> tool = StartMonitor();
  NatsTestClient member(Server().Url());
  natsMsg* request = nullptr;
  // The 7 is the length of "Console" without a NUL. The caller owns the created message, so it
  // goes into a NatsMsgPtr before the next ASSERT can leave the test.
  ASSERT_EQ(natsMsg_Create(&request, kAddMemberSubject, nullptr, "Console", 7), NATS_OK);
  NatsMsgPtr owned(request);
  ASSERT_EQ(natsMsgHeader_Set(request, kMemberIdHeader, "9"), NATS_OK);
  natsMsg* rawReply = nullptr;
  // The request supplies a reply subject, unlike the raw addmember case above, and fails if no
  // answer comes within 5000 ms.
  ASSERT_EQ(natsConnection_RequestMsg(&rawReply, member.Get(), request, 5000), NATS_OK);
  NatsMsgPtr reply(rawReply);
  EXPECT_EQ(natsMsg_GetDataLength(reply.get()), 0) << "an empty reply admits the member";

  std::optional<std::string> line = tool->ReadStdoutLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(AfterTimeStamp(*line), "addmember Console: id 9");
}

const int kEndSignals[] = {SIGTERM, SIGINT};

TEST_F(ErrorMonitorToolTest, EndsWithStatusZeroOnTheEndSignals) {
  // Each signal ends its process, so every pass needs a new one.
  for (int signal : kEndSignals) {
    SCOPED_TRACE(signal);
    std::unique_ptr<ChildProcess> tool = StartMonitor();
    tool->Signal(signal);
    EXPECT_EQ(tool->Wait(), kExitOk);
  }
}

// A plain TEST without the server fixture: the usage must be printed with no bus at hand, and on
// stdout alone.
TEST(ErrorMonitorToolArgumentsTest, HelpPrintsTheUsageAndEndsWithZero) {
  RunResult run = RunToEnd(kErrorMonitorProgram, {"--help"});
  EXPECT_EQ(run.exitCode, kExitOk);
  EXPECT_NE(run.Stdout().find("Usage: error-monitor"), std::string::npos) << run.Stdout();
  EXPECT_EQ(run.Stderr(), "");
}

// The message need only occur somewhere in stderr, so other text around it does not matter.
struct BadArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

TEST(ErrorMonitorToolArgumentsTest, BadArgumentsAreRefused) {
  // With no server at this URL, arguments accepted by mistake would end in kExitNoBus instead of
  // leaving a monitor running. The --log cases also show that the file is opened before the bus is
  // tried, as they expect the usage status.
  const std::string noServer = UrlWithNoServer();
  const BadArgumentsCase cases[] = {
      {"UnknownOption", {"--bogus"}, "error-monitor: unrecognized option '--bogus'"},
      {"StrayArgument", {"--server", noServer, "stray"}, "error-monitor: unexpected argument 'stray'"},
      {"LogWithoutFile", {"--log"}, "error-monitor: option '--log' requires an argument"},
      {"LogWithAnEmptyName", {"--server", noServer, "--log", ""}, "error-monitor: --log takes a file name"},
      {"ServerWithoutUrl", {"--server"}, "error-monitor: option '--server' requires an argument"},
      {"LogInAMissingFolder", {"--server", noServer, "--log", "/nonexistent-tavelo-folder/monitor.log"},
       "error-monitor: cannot open log file '/nonexistent-tavelo-folder/monitor.log'"},
      {"LogIsAFolder", {"--server", noServer, "--log", "/tmp"}, "error-monitor: cannot open log file '/tmp'"},
  };
  for (const BadArgumentsCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunToEnd(kErrorMonitorProgram, c.args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.Stderr().find(c.message), std::string::npos) << run.Stderr();
  }
}

// The counterpart of the cases above: the arguments are valid, so only the unreachable bus can end
// the tool, and the message must name the URL it tried.
TEST(ErrorMonitorToolArgumentsTest, NoBusEndsWithStatusOne) {
  const std::string url = UrlWithNoServer();
  RunResult run = RunToEnd(kErrorMonitorProgram, {"--server", url});
  EXPECT_EQ(run.exitCode, kExitNoBus);
  EXPECT_NE(run.Stderr().find("error-monitor: cannot reach the bus at " + url), std::string::npos) << run.Stderr();
}

}  // namespace
