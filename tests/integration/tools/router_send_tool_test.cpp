// router-send as a child process: the message it puts on the bus, from --id/--body or from
// the whole message in hex, with the sender and the kind of call; bad arguments refused with
// status 2 and nothing sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace tools_test;
using test_support::NatsTestClient;

// Each test runs router-send to its end against a live NATS server while a subscription opened in
// SetUp collects what arrives on the router subjects. Good arguments are checked by the message
// that comes out: subject, payload bytes, sender and call headers. Bad ones are checked by exit
// status and stderr, and a good message sent afterwards shows that nothing came before it. Since
// one subscription serves a whole test, each message sent has to be read before the next case. The
// two tests at the end do without the fixture, as they need no server.
class RouterSendToolTest : public test_support::NatsServerSuite {
 protected:
  void SetUp() override {
    // The base class goes first, because the lines below ask for the server's URL.
    NatsServerSuite::SetUp();
    m_tap = std::make_unique<NatsTestClient>(Server().Url());
    m_wire = m_tap->SubscribeSync("corvale.router.>");
  }

  RunResult Send(std::vector<std::string> args) {
    // The server option goes in front, so a case can end with an option that lacks its value, as
    // IdWithoutValue does.
    args.insert(args.begin(), {"--server", Server().Url()});
    return RunToEnd(kRouterSendProgram, args);
  }

  // Members are destroyed in reverse order, so the subscription declared below goes before the
  // connection it belongs to.
  std::unique_ptr<NatsTestClient> m_tap;
  NatsSubscriptionPtr m_wire;
};

// The subject, sender and call are expected values; the payload is the whole message with its 4
// header bytes.
struct SendCase {
  const char* name;
  std::vector<std::string> args;
  const char* subject;
  std::vector<std::uint8_t> payload;
  const char* sender;
  const char* call;
};

// With --id the tool builds the header: ID 0x6123 and 4 body bytes give 23 61 08 00, the length
// being 4 + 4. The subject has the ID as four upper-case digits, so A becomes 000A and abcd
// becomes ABCD. A message given whole is sent as it stands, even where its length field says 4 and
// 6 bytes follow. Without options the sender is 0 and the call is submit, and 4294967295 is the
// largest 32-bit sender.
const SendCase kSendCases[] = {
    {"IdAndBody", {"--sender", "42", "--id", "0x6123", "--body", "01 00 00 00"}, "corvale.router.6123",
     {0x23, 0x61, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, "42", "submit"},
    {"IdWithoutBody", {"--id", "6125"}, "corvale.router.6125", {0x25, 0x61, 0x04, 0x00}, "0", "submit"},
    {"Announce", {"--announce", "--sender", "7", "--id", "0x610A", "--body", "2A000000"}, "corvale.router.610A",
     {0x0A, 0x61, 0x08, 0x00, 0x2A, 0x00, 0x00, 0x00}, "7", "announce"},
    {"LowerCaseHex", {"--id", "0xabcd", "--body", "ff"}, "corvale.router.ABCD", {0xCD, 0xAB, 0x05, 0x00, 0xFF}, "0",
     "submit"},
    {"ShortId", {"--id", "A", "--body", "00"}, "corvale.router.000A", {0x0A, 0x00, 0x05, 0x00, 0x00}, "0",
     "submit"},
    {"WholeMessageInOneArgument", {"2361080001000000"}, "corvale.router.6123",
     {0x23, 0x61, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, "0", "submit"},
    {"WholeMessageOverSeveralArguments", {"23", "61 08 00", "01000000"}, "corvale.router.6123",
     {0x23, 0x61, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00}, "0", "submit"},
    {"WholeMessageKeepsItsOwnLengthField", {"23610400AABB"}, "corvale.router.6123",
     {0x23, 0x61, 0x04, 0x00, 0xAA, 0xBB}, "0", "submit"},
    {"OptionsAfterTheMessage", {"2361", "0400", "--sender", "5", "--announce"}, "corvale.router.6123",
     {0x23, 0x61, 0x04, 0x00}, "5", "announce"},
    {"LargestSender", {"--sender", "4294967295", "--id", "6123"}, "corvale.router.6123", {0x23, 0x61, 0x04, 0x00},
     "4294967295", "submit"},
};

TEST_F(RouterSendToolTest, PutsTheMessageOnTheBus) {
  for (const SendCase& c : kSendCases) {
    SCOPED_TRACE(c.name);
    RunResult run = Send(c.args);
    ASSERT_EQ(run.exitCode, kExitOk) << run.Stderr();
    NatsMsgPtr msg = NatsTestClient::Next(m_wire.get());
    // A missing message ends the test here, since the checks below read from it.
    ASSERT_TRUE(msg);
    EXPECT_STREQ(natsMsg_GetSubject(msg.get()), c.subject);
    EXPECT_EQ(NatsTestClient::Payload(msg.get()), c.payload);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kSenderHeader), c.sender);
    EXPECT_EQ(NatsTestClient::Header(msg.get(), kCallHeader), c.call);
  }
}

TEST_F(RouterSendToolTest, TheLargestBodyThatFitsAMessageIsSent) {
  // 65531 body bytes make the length field 0xFFFF.
  std::string body;
  // Two digits per byte make an argument of 131062 characters, just under the 128 KiB that Linux
  // allows for a single one.
  for (int i = 0; i < 65531; ++i) body += "5A";
  RunResult run = Send({"--id", "0x8304", "--body", body});
  ASSERT_EQ(run.exitCode, kExitOk) << run.Stderr();
  NatsMsgPtr msg = NatsTestClient::Next(m_wire.get());
  ASSERT_TRUE(msg);
  std::vector<std::uint8_t> payload = NatsTestClient::Payload(msg.get());
  // 65531 body bytes and 4 header bytes; the size is asserted before single bytes are looked at.
  ASSERT_EQ(payload.size(), 65535u);
  EXPECT_EQ(payload[2], 0xFF);
  EXPECT_EQ(payload[3], 0xFF);
  EXPECT_EQ(payload.back(), 0x5A);
}

// The message is the text expected right after "router-send: " on stderr.
struct BadSendCase {
  const char* name;
  std::vector<std::string> args;
  std::string message;
};

TEST_F(RouterSendToolTest, BadArgumentsAreRefusedAndNothingIsSent) {
  std::string tooLong;
  // One byte more than the largest body: 65532 + 4 is 65536, which a 16-bit length cannot hold.
  for (int i = 0; i < 65532; ++i) tooLong += "00";
  // Several cases sit just past a limit: 12345 has five hex digits where an ID has at most four,
  // and 4294967296 is one above the largest sender. Blanks may stand between digit pairs but not
  // inside one. The prefix --se fits both --sender and --server, so it cannot be resolved.
  const BadSendCase cases[] = {
      {"NoMessage", {}, "no message given"},
      {"IdNotHex", {"--id", "zz"}, "--id takes a message ID in hex"},
      {"IdAboveSixteenBits", {"--id", "12345"}, "--id takes a message ID in hex"},
      {"IdOnlyPrefix", {"--id", "0x"}, "--id takes a message ID in hex"},
      {"BodyOddDigits", {"--id", "6123", "--body", "0"}, "--body takes hex digit pairs"},
      {"BodyBlankInsideAPair", {"--id", "6123", "--body", "0 1"}, "--body takes hex digit pairs"},
      {"BodyWithoutId", {"--body", "00"}, "--body needs --id"},
      {"HexOddDigits", {"236"}, "the message must be hex digit pairs"},
      {"HexNotHex", {"23 61 04 0g"}, "the message must be hex digit pairs"},
      {"HexShorterThanAHeader", {"236104"}, "a message has at least its 4 header bytes"},
      {"BothForms", {"--id", "6123", "2361", "0400"}, "give either the whole message as hex or --id, not both"},
      {"NegativeSender", {"--sender", "-1", "--id", "6123"}, "--sender takes a decimal process ID"},
      {"SenderAboveU32", {"--sender", "4294967296", "--id", "6123"}, "--sender takes a decimal process ID"},
      {"SenderNotDecimal", {"--sender", "0x10", "--id", "6123"}, "--sender takes a decimal process ID"},
      {"UnknownOption", {"--frob", "--id", "6123"}, "unrecognized option '--frob'"},
      {"IdWithoutValue", {"--id"}, "option '--id' requires an argument"},
      {"AmbiguousPrefix", {"--se", "5", "--id", "6123"}, "option '--se' is ambiguous"},
      {"SpeedWithoutReplay", {"--speed", "2", "--id", "6123"}, "--speed needs --replay"},
      {"ReplayWithMessage", {"--replay", "/dev/null", "23610400"}, "--replay sends the file's messages as recorded"},
      {"ReplayWithBody", {"--replay", "/dev/null", "--body", "00"}, "--replay sends the file's messages as recorded"},
      {"MaxGapWithoutReplay", {"--max-gap", "2", "--id", "6123"}, "--max-gap needs --replay"},
      {"BodyTooLong", {"--id", "6123", "--body", tooLong}, "the body does not fit a message"},
  };
  for (const BadSendCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = Send(c.args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.Stderr().find("router-send: " + c.message), std::string::npos) << run.Stderr();
    EXPECT_NE(run.Stderr().find("Try 'router-send --help'."), std::string::npos) << run.Stderr();
  }

  // Nothing went out: the first message on the wire is this one.
  ASSERT_EQ(Send({"--id", "6101"}).exitCode, kExitOk);
  NatsMsgPtr msg = NatsTestClient::Next(m_wire.get());
  ASSERT_TRUE(msg);
  EXPECT_STREQ(natsMsg_GetSubject(msg.get()), "corvale.router.6101");
}

TEST(RouterSendToolArgumentsTest, HelpPrintsTheUsageAndEndsWithZero) {
  RunResult run = RunToEnd(kRouterSendProgram, {"--help"});
  EXPECT_EQ(run.exitCode, kExitOk);
  EXPECT_NE(run.Stdout().find("Usage: router-send"), std::string::npos) << run.Stdout();
  // Help that was asked for goes to stdout, and stderr stays empty.
  EXPECT_EQ(run.Stderr(), "");
}

TEST(RouterSendToolArgumentsTest, NoBusEndsWithStatusOne) {
  const std::string url = UrlWithNoServer();
  // The arguments are valid, so the failure is the connection's, and it has an exit status of its
  // own apart from usage errors.
  RunResult run = RunToEnd(kRouterSendProgram, {"--server", url, "--id", "6123"});
  EXPECT_EQ(run.exitCode, kExitNoBus);
  EXPECT_NE(run.Stderr().find("router-send: cannot reach the bus at " + url), std::string::npos) << run.Stderr();
}

}  // namespace
