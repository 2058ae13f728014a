// router-send --replay checks the whole file before it sends: a bad line anywhere, a payload
// above the server's max_payload or a replay that would last decades sends nothing; a last
// line cut short is left out with a warning and the lines before it are sent. The filters
// choose what is sent (--dry-run lists it), --max-gap cuts long waits, and speeds, gaps and
// times are checked on the command line.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/temp_dir.h"
#include "tools/common/router_record.h"

namespace {

using namespace tools_test;
using test_support::NatsTestClient;

// Record files are built as text in memory, written to a temporary directory and handed to
// router-send as a child process; the tests judge it by exit status, stderr, the dry-run listing
// and the subjects that reach the bus. Records come from RouterRecordLine, the tools' own writer,
// which ends each with a newline, so joined strings form a file whose line numbers can be counted
// from 1. Tests that expect silence on the bus publish a marker after the run and read up to it,
// rather than wait for a timeout. Usage and dry-run tests need no subscription, as their output
// tells enough.
std::string Line(std::int64_t monoNs, const std::string& id, const std::string& sender, const std::string& call,
                 std::vector<std::uint8_t> payload, const std::string& time = "2026-12-24T06:40:01.000+00:00") {
  RouterRecord record;
  record.time = time;
  record.monoNs = monoNs;
  record.subject = "corvale.router." + id;
  record.headers = {{kSenderHeader, {sender}}, {kCallHeader, {call}}};
  record.payload = std::move(payload);
  return RouterRecordLine(record);
}

// The payload starts with the message ID and the length, both 16 bits with the low byte first: 23
// 61 is 0x6123, and 04 00 is a length of 4, which counts these four header bytes themselves.
const std::vector<std::uint8_t> kRunState = {0x23, 0x61, 0x04, 0x00};
// kRunState has to stay above this line, since objects at namespace scope in one file are
// initialized from top to bottom. The three good lines lie 1000 ns apart, so a replay at recorded
// speed hardly waits, and putting kGood2 before kGood1 makes a file whose time goes back.
const std::string kGood1 = Line(1'000, "6123", "7", "submit", kRunState);
const std::string kGood2 = Line(2'000, "6125", "7", "submit", {0x25, 0x61, 0x04, 0x00});
const std::string kGood3 = Line(3'000, "8203", "8", "submit", {0x03, 0x82, 0x04, 0x00});

// The subjects on the bus until the test's own marker, which the server routes after all
// that a replay, having flushed, had sent.
std::vector<std::string> SubjectsUntilMarker(NatsTestClient& client, natsSubscription* wire) {
  // The marker matches the wildcard that the tests subscribe to, so it arrives on the same
  // subscription as the replayed messages. The replay must have ended before this call, or its
  // later messages would land behind the marker.
  client.Publish("corvale.router.marker", {});
  std::vector<std::string> subjects;
  // Reading the marker off the wire also leaves the subscription empty for the next case.
  while (NatsMsgPtr msg = NatsTestClient::Next(wire)) {
    std::string subject = natsMsg_GetSubject(msg.get());
    if (subject == "corvale.router.marker") return subjects;
    subjects.push_back(std::move(subject));
  }
  // A null from Next ends the loop. The failure is recorded without leaving the function, so the
  // caller still compares and prints what did arrive.
  ADD_FAILURE() << "the marker did not come back";
  return subjects;
}

class ReplayCheckTest : public test_support::NatsServerSuite {
 protected:
  // The stream is a temporary that is closed at the end of its statement, so the text is in the
  // file before the path goes to a child process. The counter gives each call in a test its own
  // name, bus1.jsonl, then bus2.jsonl, and no case reads the file of another.
  std::string Write(const std::string& text) {
    const std::string path = m_dir.Path() + "/bus" + std::to_string(++m_files) + ".jsonl";
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  CTempDir m_dir;
  int m_files = 0;
};

// An empty stderrPart means that stderr is not checked. The list in sent is compared in every
// case, in order, so an empty one demands that nothing reached the bus.
struct FileCase {
  const char* name;
  std::string text;
  std::vector<std::string> args;  // beside --replay FILE
  int exitCode;
  std::string stderrPart;  // after "router-send: FILE"
  std::vector<std::string> sent;
};

// Refused files start with at least one good line, so a replay that sent while it was still
// reading would be caught by the subjects on the wire.
TEST_F(ReplayCheckTest, TheWholeFileIsCheckedBeforeAnythingIsSent) {
  // The server's max_payload is 1 MiB by default.
  const std::vector<std::uint8_t> oversize(1024 * 1024 + 1, 0x5A);
  // Half of a record has neither its closing brace nor its newline. The same text is tolerated or
  // refused depending on whether a newline follows it.
  const std::string cut = kGood3.substr(0, kGood3.size() / 2);
  // A cut line is forgiven just at the end of the file without a newline; with one, or before
  // another line, it is bad JSON. The oversize payload has 1048577 bytes, one above the limit. At
  // speed 1e-300 a gap of 9e9 seconds grows to 9e309, beyond what a double holds. The extreme pair
  // lies 1.8e19 ns apart, more than a signed 64-bit integer holds, yet speed 0 accepts it because
  // no wait is left. The last case shows that a complete record without a newline still counts as
  // a line.
  const FileCase cases[] = {
      {"CutLastLineIsLeftOut", kGood1 + kGood2 + cut, {}, kExitOk, ":3: the last line is cut short; it is left out",
       {"corvale.router.6123", "corvale.router.6125"}},
      {"BadMiddleLine", kGood1 + "{\"mono_ns\":1500,\n" + kGood2, {}, kExitUsage, ":2: not JSON", {}},
      {"BadLastLineWithItsNewline", kGood1 + kGood2 + cut + "\n", {}, kExitUsage, ":3: not JSON", {}},
      {"CutLineBeforeAnotherLine", kGood1 + cut + "\n" + kGood2, {}, kExitUsage, ":2: not JSON", {}},
      {"OversizePayloadAfterGoodLines", kGood1 + kGood2 + Line(3'000, "8203", "8", "submit", oversize), {},
       kExitUsage, ":3: the message (1048577 bytes) is larger than the bus takes (1048576)", {}},
      {"MonoGoesBack", kGood2 + kGood1, {}, kExitUsage, ":2: \"mono_ns\" goes back", {}},
      {"DecadesOfWaitAtTheLowestSpeed",
       Line(0, "6123", "7", "submit", kRunState) + Line(9'000'000'000'000'000'000, "6125", "7", "submit", kRunState),
       {"--speed", "1e-300"}, kExitUsage, ":2: \"mono_ns\" puts the message more than 31 years into the replay", {}},
      {"ExtremeMonoValuesAtNormalSpeed",
       Line(-9'000'000'000'000'000'000, "6123", "7", "submit", kRunState) +
           Line(9'000'000'000'000'000'000, "6125", "7", "submit", kRunState),
       {}, kExitUsage, ":2: \"mono_ns\" puts the message more than 31 years", {}},
      {"ExtremeMonoValuesWithoutWaits",
       Line(-9'000'000'000'000'000'000, "6123", "7", "submit", kRunState) +
           Line(9'000'000'000'000'000'000, "6125", "7", "submit", kRunState),
       {"--speed", "0"}, kExitOk, "", {"corvale.router.6123", "corvale.router.6125"}},
      {"AnHourCutToNoWait",
       Line(0, "6123", "7", "submit", kRunState) + Line(3'600'000'000'000, "6125", "7", "submit", kRunState),
       {"--max-gap", "0"}, kExitOk, "", {"corvale.router.6123", "corvale.router.6125"}},
      {"TimeFilterOnALineWithoutTime", kGood1 + R"({"mono_ns":5000,"subject":"corvale.router.6123","payload_hex":""})",
       {"--from", "2026-12-24T06:00:00Z"}, kExitUsage, ":2: \"t\" is missing, and --from and --to go by it", {}},
  };
  NatsTestClient desk(Server().Url());
  // The subscription comes before the first run because core NATS does not keep messages for later
  // subscribers. It serves all the cases, which works as each case reads up to its own marker.
  NatsSubscriptionPtr wire = desk.SubscribeSync("corvale.router.>");
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.text);
    std::vector<std::string> args = {"--server", Server().Url(), "--replay", path};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunToEnd(kRouterSendProgram, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.Stderr();
    if (!c.stderrPart.empty()) {
      // The expected part begins with the colon and line number, so joining it to the path also
      // proves that the right line is blamed.
      EXPECT_NE(run.Stderr().find(path + c.stderrPart), std::string::npos) << run.Stderr();
    }
    EXPECT_EQ(SubjectsUntilMarker(desk, wire.get()), c.sent);
  }
}

// The file the filters choose from: the recorded proxy (42) announces itself at line 2.
const std::string kMixedFile =
    Line(1'000, "6123", "7", "submit", kRunState, "2026-12-24T06:40:01.000+00:00") +
    Line(2'000, "610A", "42", "announce", {0x0A, 0x61, 0x08, 0x00, 0x2A, 0, 0, 0}, "2026-12-24T06:40:02.000+00:00") +
    Line(3'000, "9102", "42", "submit", {0x02, 0x91, 0x08, 0x00, 1, 0, 0, 0}, "2026-12-24T06:40:03.000+00:00") +
    Line(4'000, "6125", "8", "submit", {0x25, 0x61, 0x04, 0x00}, "2026-12-24T07:40:04.000+01:00") +
    Line(5'000, "8203", "7", "submit", {0x03, 0x82, 0x04, 0x00}, "2026-12-24T06:40:05.000Z");

// Line numbers count from 1, as router-send prints them. The arguments are added to a dry run over
// kMixedFile.
struct FilterCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::size_t> lines;  // the file's lines that would be sent
};

// Takes the line numbers out of a listing: a line counts if it starts with the path and a colon,
// and stoul reads the digits up to the next other character. From "FILE:4: +0.000000 s" it gets 4.
// Other output is passed over, but a matching line without digits there would make stoul throw.
std::vector<std::size_t> ListedLines(const RunResult& run, const std::string& path) {
  std::vector<std::size_t> lines;
  for (const std::string& line : run.stdoutLines) {
    if (line.rfind(path + ":", 0) == 0) lines.push_back(std::stoul(line.substr(path.size() + 1)));
  }
  return lines;
}

TEST_F(ReplayCheckTest, TheFiltersChooseWhatADryRunListsAndJoinNoBus) {
  const FilterCase cases[] = {
      {"RecordedProxyLeftOutByDefault", {}, {1, 4, 5}},
      {"ExcludeNoSender", {"--exclude-sender", "none"}, {1, 2, 3, 4, 5}},
      {"ExcludeANamedSenderInstead", {"--exclude-sender", "7"}, {2, 3, 4}},
      {"IdPattern", {"--id", "61*", "--exclude-sender=none"}, {1, 2, 4}},
      {"TwoIds", {"--id", "6123", "--id", "8203"}, {1, 5}},
      {"Sender", {"--sender", "8"}, {4}},
      {"FromTo", {"--from", "2026-12-24T06:40:02Z", "--to", "2026-12-24T06:40:04.000+00:00"}, {4}},
      {"FromToAcrossZones", {"--from", "2026-12-24T07:40:04+01:00", "--exclude-sender", "none"}, {4, 5}},
  };
  const std::string path = Write(kMixedFile);
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The URL has no server behind it, so a dry run that tried to connect could not end with
    // kExitOk.
    std::vector<std::string> args = {"--server", UrlWithNoServer(), "--replay", path, "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunToEnd(kRouterSendProgram, args);
    EXPECT_EQ(run.exitCode, kExitOk) << run.Stderr();
    EXPECT_EQ(ListedLines(run, path), c.lines) << run.Stdout();
  }
}

TEST_F(ReplayCheckTest, AReplayLeavesOutTheRecordedProxysOwnMessages) {
  const std::string path = Write(kMixedFile);
  NatsTestClient desk(Server().Url());
  NatsSubscriptionPtr wire = desk.SubscribeSync("corvale.router.>");
  // Speed 0 drops the waits but not the order, so the subjects below can be compared as a list.
  const RunResult run = RunToEnd(kRouterSendProgram, {"--server", Server().Url(), "--replay", path, "--speed", "0"});
  ASSERT_EQ(run.exitCode, kExitOk) << run.Stderr();
  EXPECT_NE(run.Stderr().find("leaving out the messages of sender 42, the recorded proxy"), std::string::npos)
      << run.Stderr();
  EXPECT_EQ(SubjectsUntilMarker(desk, wire.get()),
            (std::vector<std::string>{"corvale.router.6123", "corvale.router.6125", "corvale.router.8203"}));
}

TEST_F(ReplayCheckTest, MaxGapCutsTheWaitsThatADryRunShows) {
  // The recorded gaps are one hour and then half a second: one far above the --max-gap used below
  // and one beneath it. No line is an announcement, so the default filter leaves all three in.
  const std::string path = Write(Line(0, "6123", "7", "submit", kRunState) +
                                 Line(3'600'000'000'000, "6125", "7", "submit", kRunState) +
                                 Line(3'600'500'000'000, "6123", "7", "submit", kRunState));
  // Each gap is divided by the speed first and cut afterwards, and the offsets add up the results.
  // With --max-gap 1.5 and speed 4, 3600 s becomes 900 and is cut to 1.5, while 0.5 s becomes
  // 0.125, giving 1.625. Cutting first would give 0.375 and 0.5 instead.
  struct GapCase {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> offsets;
  } cases[] = {
      {"AsRecorded", {}, {"+0.000000 s", "+3600.000000 s", "+3600.500000 s"}},
      {"TwiceAsFast", {"--speed", "2"}, {"+0.000000 s", "+1800.000000 s", "+1800.250000 s"}},
      {"GapCut", {"--max-gap", "1.5"}, {"+0.000000 s", "+1.500000 s", "+2.000000 s"}},
      {"GapCutAfterTheSpeed", {"--max-gap", "1.5", "--speed", "4"}, {"+0.000000 s", "+1.500000 s", "+1.625000 s"}},
      {"NoWaits", {"--speed", "0"}, {"+0.000000 s", "+0.000000 s", "+0.000000 s"}},
  };
  for (const GapCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--replay", path, "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunToEnd(kRouterSendProgram, args);
    ASSERT_EQ(run.exitCode, kExitOk) << run.Stderr();
    // This has to stop the test on a mismatch, because the loop below indexes stdoutLines by the
    // number of offsets.
    ASSERT_EQ(run.stdoutLines.size(), c.offsets.size()) << run.Stdout();
    for (std::size_t i = 0; i < c.offsets.size(); ++i) {
      // The colon before and the blank after make the offset match as a whole field and not as
      // part of a longer number.
      EXPECT_NE(run.stdoutLines[i].find(": " + c.offsets[i] + " "), std::string::npos) << run.stdoutLines[i];
    }
  }
}

TEST_F(ReplayCheckTest, SpeedsGapsAndTimesAreCheckedOnTheCommandLine) {
  // The file is good, so a refusal can come from the options alone.
  const std::string path = Write(kGood1);
  // 1e999 is too large for a double, and 31536000 seconds are 365 days. February 30 has the right
  // shape but is no date, and the year 9999 is refused although it is a proper RFC 3339 time. In
  // FromAfterTo both times are good on their own and just their order is wrong.
  struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"SpeedNegative", {"--speed", "-0.5"}, "--speed takes a number of 0 or more"},
      {"SpeedNan", {"--speed", "nan"}, "--speed takes a number of 0 or more"},
      {"SpeedOverflows", {"--speed", "1e999"}, "--speed takes a number of 0 or more"},
      {"SpeedWithText", {"--speed", "2x"}, "--speed takes a number of 0 or more"},
      {"MaxGapNegative", {"--max-gap", "-1"}, "--max-gap takes a number of seconds from 0 to 31536000"},
      {"MaxGapHuge", {"--max-gap", "1e300"}, "--max-gap takes a number of seconds from 0 to 31536000"},
      {"MaxGapText", {"--max-gap", "long"}, "--max-gap takes a number of seconds from 0 to 31536000"},
      {"FromWithoutZone", {"--from", "2026-12-24T06:40:01"}, "--from takes an RFC 3339 time with its zone"},
      {"FromMonth13", {"--from", "2026-13-24T06:40:01Z"}, "--from takes an RFC 3339 time with its zone"},
      {"ToFebruary30", {"--to", "2026-02-30T06:40:01Z"}, "--to takes an RFC 3339 time with its zone"},
      {"ToFarFuture", {"--to", "9999-12-31T23:59:59Z"}, "--to takes an RFC 3339 time with its zone"},
      {"FromAfterTo", {"--from", "2026-12-24T07:00:00Z", "--to", "2026-12-24T06:00:00Z"}, "--from is later than --to"},
      {"ExcludeSenderText", {"--exclude-sender", "proxy"}, "--exclude-sender takes a decimal process ID or 'none'"},
      {"SenderText", {"--sender", "-1"}, "--sender takes a decimal process ID"},
      {"IdNotHex", {"--id", "61g3"}, "--id takes a message ID in hex"},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--replay", path, "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunToEnd(kRouterSendProgram, args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.Stderr().find("router-send: " + c.message), std::string::npos) << run.Stderr();
  }
}

}  // namespace
