// router-tap as a child process: one line per router message (text or --json), only router
// subjects counted, --count N ends the run by itself, the end signals give status 0, and bad
// arguments status 2.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;
using test_support::Headers;
using test_support::NatsTestClient;

class RouterTapToolTest : public test_support::NatsServerSuite {
 protected:
  std::unique_ptr<ChildProcess> StartTap(std::vector<std::string> extraArgs) {
    std::vector<std::string> args = {"--server", Server().Url()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto tap = std::make_unique<ChildProcess>(kRouterTapProgram, args);
    if (!tap->WaitForStderr("router-tap: listening on " + Server().Url())) {
      ADD_FAILURE() << "router-tap did not start listening";
    }
    return tap;
  }
};

struct TapCase {
  const char* name;
  std::string subject;
  std::vector<std::uint8_t> payload;
  Headers headers;
  std::string text;  // the line after its time stamp
  std::string json;  // the object after "time"
};

const TapCase kTapCases[] = {
    {"KnownSubmission", "corvale.router.6123", {0x23, 0x61, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00},
     {{kSenderHeader, "42"}, {kCallHeader, "submit"}},
     "id=6123 name=C_MSG_ID_SCENARIO_RUN_STATE_UPDATE sender=42 call=submit length=8 hex=2361080001000000",
     R"("id":"6123","name":"C_MSG_ID_SCENARIO_RUN_STATE_UPDATE","sender":42,"call":"submit","length":8,"hex":"2361080001000000"})"},
    {"Announcement", "corvale.router.610A", {0x0A, 0x61, 0x08, 0x00, 0x2A, 0x00, 0x00, 0x00},
     {{kSenderHeader, "4294967295"}, {kCallHeader, "announce"}},
     "id=610A name=PROCESSSTARTUPCOMPLETE sender=4294967295 call=announce length=8 hex=0A6108002A000000",
     R"("id":"610A","name":"PROCESSSTARTUPCOMPLETE","sender":4294967295,"call":"announce","length":8,"hex":"0A6108002A000000"})"},
    {"UnknownId", "corvale.router.7F7F", {0x7F, 0x7F, 0x04, 0x00}, {{kSenderHeader, "1"}, {kCallHeader, "submit"}},
     "id=7F7F name=- sender=1 call=submit length=4 hex=7F7F0400",
     R"("id":"7F7F","name":null,"sender":1,"call":"submit","length":4,"hex":"7F7F0400"})"},
    {"NoHeaders", "corvale.router.6125", {0x25, 0x61, 0x04, 0x00}, {},
     "id=6125 name=C_MSG_ID_SCENARIO_STOP_STATE_UPDATE sender=0 call=- length=4 hex=25610400",
     R"("id":"6125","name":"C_MSG_ID_SCENARIO_STOP_STATE_UPDATE","sender":0,"call":"","length":4,"hex":"25610400"})"},
    {"UnreadableSender", "corvale.router.6125", {0x25, 0x61, 0x04, 0x00}, {{kSenderHeader, "4x"}},
     "id=6125 name=C_MSG_ID_SCENARIO_STOP_STATE_UPDATE sender=0 call=- length=4 hex=25610400",
     R"("id":"6125","name":"C_MSG_ID_SCENARIO_STOP_STATE_UPDATE","sender":0,"call":"","length":4,"hex":"25610400"})"},
    {"EmptyPayload", "corvale.router.6123", {}, {{kSenderHeader, "2"}, {kCallHeader, "submit"}},
     "id=6123 name=C_MSG_ID_SCENARIO_RUN_STATE_UPDATE sender=2 call=submit length=0 hex=",
     R"("id":"6123","name":"C_MSG_ID_SCENARIO_RUN_STATE_UPDATE","sender":2,"call":"submit","length":0,"hex":""})"},
    {"CallWithQuoteAndBackslash", "corvale.router.6123", {0x23, 0x61, 0x04, 0x00},
     {{kSenderHeader, "2"}, {kCallHeader, "a\"b\\c"}},
     "id=6123 name=C_MSG_ID_SCENARIO_RUN_STATE_UPDATE sender=2 call=a\"b\\c length=4 hex=23610400",
     R"("id":"6123","name":"C_MSG_ID_SCENARIO_RUN_STATE_UPDATE","sender":2,"call":"a\"b\\c","length":4,"hex":"23610400"})"},
};

// Publishes subjects that match corvale.router.* but name no message, then every case.
void PublishCases(NatsTestClient& member) {
  member.Publish("corvale.router.abcd", {0x01}, {{kSenderHeader, "9"}});
  member.Publish("corvale.router.12345", {0x01}, {{kSenderHeader, "9"}});
  member.Publish("corvale.router.61", {0x01}, {{kSenderHeader, "9"}});
  for (const TapCase& c : kTapCases) member.Publish(c.subject, c.payload, c.headers);
}

constexpr std::size_t kCaseCount = sizeof kTapCases / sizeof kTapCases[0];

TEST_F(RouterTapToolTest, PrintsOneLinePerMessageAndEndsAfterCount) {
  std::unique_ptr<ChildProcess> tap = StartTap({"--count", std::to_string(kCaseCount)});
  NatsTestClient member(Server().Url());
  PublishCases(member);

  for (const TapCase& c : kTapCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> line = tap->ReadStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_EQ(AfterTimeStamp(*line), c.text) << *line;
  }
  EXPECT_EQ(tap->Wait(), kExitOk);
  EXPECT_EQ(tap->ReadStdoutLine(std::chrono::seconds(5)), std::nullopt) << "a line after the count";
}

TEST_F(RouterTapToolTest, JsonPrintsOneObjectPerMessage) {
  std::unique_ptr<ChildProcess> tap = StartTap({"--json", "--count", std::to_string(kCaseCount)});
  NatsTestClient member(Server().Url());
  PublishCases(member);

  const std::string timeField = "{\"time\":\"" + std::string(kTimeStampShape) + "\",";
  for (const TapCase& c : kTapCases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string> line = tap->ReadStdoutLine();
    ASSERT_TRUE(line);
    const std::optional<std::string> rest = AfterShape(*line, timeField);
    ASSERT_TRUE(rest) << *line;
    EXPECT_EQ(*rest, c.json);
  }
  EXPECT_EQ(tap->Wait(), kExitOk);
}

TEST_F(RouterTapToolTest, PrintsWhatRouterSendSent) {
  std::unique_ptr<ChildProcess> tap = StartTap({"--count", "1"});
  RunResult send = RunToEnd(kRouterSendProgram,
                            {"--server", Server().Url(), "--sender", "42", "--id", "0x6123", "--body", "01000000"});
  ASSERT_EQ(send.exitCode, kExitOk) << send.Stderr();

  std::optional<std::string> line = tap->ReadStdoutLine();
  ASSERT_TRUE(line);
  EXPECT_EQ(AfterTimeStamp(*line),
            "id=6123 name=C_MSG_ID_SCENARIO_RUN_STATE_UPDATE sender=42 call=submit length=8 hex=2361080001000000");
  EXPECT_EQ(tap->Wait(), kExitOk);
}

const int kEndSignals[] = {SIGTERM, SIGINT};

TEST_F(RouterTapToolTest, EndsWithStatusZeroOnTheEndSignals) {
  for (int signal : kEndSignals) {
    SCOPED_TRACE(signal);
    std::unique_ptr<ChildProcess> tap = StartTap({});
    tap->Signal(signal);
    EXPECT_EQ(tap->Wait(), kExitOk);
  }
}

TEST(RouterTapToolArgumentsTest, HelpPrintsTheUsageAndEndsWithZero) {
  RunResult run = RunToEnd(kRouterTapProgram, {"--help"});
  EXPECT_EQ(run.exitCode, kExitOk);
  EXPECT_NE(run.Stdout().find("usage: router-tap"), std::string::npos) << run.Stdout();
  EXPECT_EQ(run.Stderr(), "");
}

struct BadTapCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

TEST(RouterTapToolArgumentsTest, BadArgumentsAreRefused) {
  const std::string noServer = UrlWithNoServer();
  const BadTapCase cases[] = {
      {"CountZero", {"--server", noServer, "--count", "0"}, "router-tap: --count takes a positive number"},
      {"CountNegative", {"--server", noServer, "--count", "-1"}, "router-tap: --count takes a positive number"},
      {"CountNotDecimal", {"--server", noServer, "--count", "x"}, "router-tap: --count takes a positive number"},
      {"CountWithoutValue", {"--server", noServer, "--count"}, "router-tap: unexpected argument '--count'"},
      {"UnknownOption", {"--server", noServer, "--bogus"}, "router-tap: unexpected argument '--bogus'"},
      {"StrayArgument", {"--server", noServer, "6123"}, "router-tap: unexpected argument '6123'"},
  };
  for (const BadTapCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunToEnd(kRouterTapProgram, c.args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.Stderr().find(c.message), std::string::npos) << run.Stderr();
  }
}

TEST(RouterTapToolArgumentsTest, NoBusEndsWithStatusOne) {
  const std::string url = UrlWithNoServer();
  RunResult run = RunToEnd(kRouterTapProgram, {"--server", url});
  EXPECT_EQ(run.exitCode, kExitNoBus);
  EXPECT_NE(run.Stderr().find("router-tap: cannot reach the bus at " + url), std::string::npos) << run.Stderr();
}

}  // namespace
