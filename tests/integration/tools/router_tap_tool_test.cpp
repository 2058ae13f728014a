// router-tap as a child process: one line per message under corvale.router. (text or --json),
// subjects that are no message ID flagged, RFC 3339 times, --id and --max-bytes, --count N
// ends the run by itself, the end signals give status 0, and bad arguments status 2.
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
  // The tap runs in UTC unless the test gives another TZ.
  std::unique_ptr<ChildProcess> StartTap(std::vector<std::string> extraArgs, std::string tz = "UTC") {
    std::vector<std::string> args = {"--server", Server().Url()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto tap = std::make_unique<ChildProcess>(kRouterTapProgram, args, ChildProcess::Output::kCapture,
                                              std::vector<std::string>{"TZ=" + tz});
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
    // Subjects under corvale.router. that name no message are shown, flagged.
    {"LowerCaseDigits", "corvale.router.abcd", {0x01}, {{kSenderHeader, "9"}},
     "id=? subject=corvale.router.abcd (not a message ID) sender=9 call=- length=1 hex=01",
     R"("id":null,"subject":"corvale.router.abcd","name":null,"sender":9,"call":"","length":1,"hex":"01"})"},
    {"FiveDigits", "corvale.router.12345", {0x01}, {{kSenderHeader, "9"}},
     "id=? subject=corvale.router.12345 (not a message ID) sender=9 call=- length=1 hex=01",
     R"("id":null,"subject":"corvale.router.12345","name":null,"sender":9,"call":"","length":1,"hex":"01"})"},
    {"TwoDigits", "corvale.router.61", {0x01}, {{kSenderHeader, "9"}},
     "id=? subject=corvale.router.61 (not a message ID) sender=9 call=- length=1 hex=01",
     R"("id":null,"subject":"corvale.router.61","name":null,"sender":9,"call":"","length":1,"hex":"01"})"},
    {"TwoTokens", "corvale.router.61.23", {}, {},
     "id=? subject=corvale.router.61.23 (not a message ID) sender=0 call=- length=0 hex=",
     R"("id":null,"subject":"corvale.router.61.23","name":null,"sender":0,"call":"","length":0,"hex":""})"},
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

// Publishes every case, and first a subject outside corvale.router. that the tap never shows.
void PublishCases(NatsTestClient& member) {
  member.Publish("corvale.routers.6123", {0x23, 0x61, 0x04, 0x00}, {{kSenderHeader, "9"}});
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
    EXPECT_EQ(AfterShape(*line, std::string(kUtcRfc3339Shape) + " "), c.text) << *line;
  }
  EXPECT_EQ(tap->Wait(), kExitOk);
  EXPECT_EQ(tap->ReadStdoutLine(std::chrono::seconds(5)), std::nullopt) << "a line after the count";
}

TEST_F(RouterTapToolTest, JsonPrintsOneObjectPerMessage) {
  std::unique_ptr<ChildProcess> tap = StartTap({"--json", "--count", std::to_string(kCaseCount)});
  NatsTestClient member(Server().Url());
  PublishCases(member);

  const std::string timeField = "{\"time\":\"" + std::string(kUtcRfc3339Shape) + "\",";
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
  EXPECT_EQ(AfterShape(*line, std::string(kUtcRfc3339Shape) + " "),
            "id=6123 name=C_MSG_ID_SCENARIO_RUN_STATE_UPDATE sender=42 call=submit length=8 hex=2361080001000000");
  EXPECT_EQ(tap->Wait(), kExitOk);
}

TEST_F(RouterTapToolTest, TimesCarryTheLocalZonesOffset) {
  // POSIX TZ: "<-0330>3:30" is 3 h 30 min west of UTC.
  std::unique_ptr<ChildProcess> tap = StartTap({"--count", "1"}, "<-0330>3:30");
  NatsTestClient member(Server().Url());
  member.Publish("corvale.router.6125", {0x25, 0x61, 0x04, 0x00});
  std::optional<std::string> line = tap->ReadStdoutLine();
  ASSERT_TRUE(line);
  EXPECT_TRUE(AfterShape(*line, "9999-99-99T99:99:99.999-03:30 id=6125 ")) << *line;
  EXPECT_EQ(tap->Wait(), kExitOk);
}

TEST_F(RouterTapToolTest, IdFiltersLetThroughTheMatchingMessagesAlone) {
  std::unique_ptr<ChildProcess> tap = StartTap({"--id", "6125", "--id=83*", "--count", "3"});
  NatsTestClient member(Server().Url());
  member.Publish("corvale.router.6123", {0x23, 0x61, 0x04, 0x00});
  member.Publish("corvale.router.8307", {0x07, 0x83, 0x04, 0x00});
  member.Publish("corvale.router.abcd", {0x01});
  member.Publish("corvale.router.6125", {0x25, 0x61, 0x04, 0x00});
  member.Publish("corvale.router.7083", {0x83, 0x70, 0x04, 0x00});
  member.Publish("corvale.router.8300", {0x00, 0x83, 0x04, 0x00});

  for (const char* id : {"id=8307 ", "id=6125 ", "id=8300 "}) {
    std::optional<std::string> line = tap->ReadStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(id), std::string::npos) << *line;
  }
  EXPECT_EQ(tap->Wait(), kExitOk);
}

struct CutCase {
  const char* name;
  std::vector<std::string> args;
  std::string textEnd;
};

TEST_F(RouterTapToolTest, LongHexIsCutAtMaxBytesWithTheCountLeftOut) {
  std::vector<std::uint8_t> payload(4014, 0x00);
  payload[0] = 0x03;
  payload[1] = 0x82;
  payload[2] = 0xAE;
  payload[3] = 0x0F;
  const std::string first64 = "0382AE0F" + std::string(120, '0');
  const CutCase cases[] = {
      {"Default", {}, "length=4014 hex=" + first64 + "...(+3950 bytes)"},
      {"Four", {"--max-bytes", "4"}, "length=4014 hex=0382AE0F...(+4010 bytes)"},
      {"JsonFour", {"--json", "--max-bytes=4"}, R"("length":4014,"hex":"0382AE0F","hex_omitted":4010})"},
      {"Whole", {"--max-bytes", "0"}, "length=4014 hex=0382AE0F" + std::string(8020, '0')},
  };
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--count", "1"});
    std::unique_ptr<ChildProcess> tap = StartTap(args);
    NatsTestClient member(Server().Url());
    member.Publish("corvale.router.8203", payload);
    std::optional<std::string> line = tap->ReadStdoutLine();
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with(c.textEnd)) << *line;
    EXPECT_EQ(tap->Wait(), kExitOk);
  }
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
  EXPECT_NE(run.Stdout().find("Usage: router-tap"), std::string::npos) << run.Stdout();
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
      {"CountWithoutValue", {"--server", noServer, "--count"}, "router-tap: option '--count' requires an argument"},
      {"UnknownOption", {"--server", noServer, "--bogus"}, "router-tap: unrecognized option '--bogus'"},
      {"FlagWithValue", {"--server", noServer, "--json=yes"}, "router-tap: option '--json' doesn't allow an argument"},
      {"IdNotHex", {"--server", noServer, "--id", "61g3"}, "router-tap: --id takes a message ID in hex"},
      {"IdTooLong", {"--server", noServer, "--id=12345"}, "router-tap: --id takes a message ID in hex"},
      {"MaxBytesNotDecimal", {"--server", noServer, "--max-bytes", "x"}, "router-tap: --max-bytes takes a number"},
      {"RecordUnwritable", {"--server", noServer, "--record", "/nonexistent-folder/tap.jsonl"},
       "router-tap: cannot write the record file '/nonexistent-folder/tap.jsonl'"},
      {"StrayArgument", {"--server", noServer, "6123"}, "router-tap: unexpected argument '6123'"},
  };
  for (const BadTapCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = RunToEnd(kRouterTapProgram, c.args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.Stderr().find(c.message), std::string::npos) << run.Stderr();
    if (c.message.find("record file") == std::string::npos) {
      EXPECT_NE(run.Stderr().find("Try 'router-tap --help'."), std::string::npos) << run.Stderr();
    }
  }
}

TEST(RouterTapToolArgumentsTest, NoBusEndsWithStatusOne) {
  const std::string url = UrlWithNoServer();
  RunResult run = RunToEnd(kRouterTapProgram, {"--server", url});
  EXPECT_EQ(run.exitCode, kExitNoBus);
  EXPECT_NE(run.Stderr().find("router-tap: cannot reach the bus at " + url), std::string::npos) << run.Stderr();
}

}  // namespace
