// The bus side recorded and replayed: router-tap --record writes what a member published,
// router-send --replay puts it on the bus again, and a subscriber sees the same subjects,
// headers and payloads, byte for byte, in the same order. A bad record file is refused by its
// line number before anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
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
using test_support::ChildProcess;
using test_support::NatsTestClient;

using HeaderList = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Messages() supplies one fixed list that is published to a live NATS server, recorded by
// router-tap, and then used as the expected value for the record file and for what router-send
// replays from it. Both tools run as child processes, and the record is complete once Record()
// returns, because it waits for router-tap to exit. The remaining tests feed router-send a faulty
// file or faulty arguments and look for the refusal on stderr. Each Published holds what must
// survive the round trip: subject, headers with their lists of values, and payload bytes.
struct Published {
  std::string subject;
  HeaderList headers;
  std::vector<std::uint8_t> payload;
};

// The list mixes plain messages with awkward ones, so that a lossy step in recording or replaying
// shows up.
std::vector<Published> Messages() {
  // Holds each byte value from 0 to 255, among them zero, newline and quote, which a text format
  // could damage.
  std::vector<std::uint8_t> everyByte;
  for (int b = 0; b < 256; ++b) everyByte.push_back(static_cast<std::uint8_t>(b));
  // The first four bytes are a header with the low byte first: ID 0x8203 and length 0x0FAE, which
  // is 4014, the size of the whole vector.
  std::vector<std::uint8_t> pbx(4014, 0x5A);
  pbx[0] = 0x03;
  pbx[1] = 0x82;
  pbx[2] = 0xAE;
  pbx[3] = 0x0F;
  // One message has neither headers nor payload, one has two values under a single name and a
  // sender that is no number, and one has a lower-case subject. The first and last differ just in
  // their sender, so swapping them would be seen in the headers.
  return {
      {"corvale.router.6123", {{kSenderHeader, {"7"}}, {kCallHeader, {"submit"}}}, {0x23, 0x61, 0x04, 0x00}},
      {"corvale.router.610A", {{kSenderHeader, {"42"}}, {kCallHeader, {"announce"}}},
       {0x0A, 0x61, 0x08, 0x00, 0x2A, 0x00, 0x00, 0x00}},
      {"corvale.router.8203", {{kSenderHeader, {"7"}}, {kCallHeader, {"submit"}}}, pbx},
      {"corvale.router.6125", {}, {}},
      {"corvale.router.8306", {{"X-Tag", {"a", "b"}}, {kSenderHeader, {"4x"}}}, everyByte},
      {"corvale.router.abcd", {{kSenderHeader, {"9"}}}, {0x01}},
      {"corvale.router.6123", {{kSenderHeader, {"8"}}, {kCallHeader, {"submit"}}}, {0x23, 0x61, 0x04, 0x00}},
  };
}

// Once a step fails, the status keeps its error and the later steps are skipped, so the one check
// at the end reports the first failure. ASSERT_EQ leaves this function but not the caller's loop.
void PublishWithHeaders(NatsTestClient& client, const Published& m) {
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, m.subject.c_str(), nullptr, reinterpret_cast<const char*>(m.payload.data()),
                                static_cast<int>(m.payload.size()));
  // From here the smart pointer releases the message on every way out, and raw is merely borrowed
  // by the calls below.
  NatsMsgPtr msg(raw);
  for (const auto& [name, values] : m.headers) {
    for (const std::string& value : values) {
      // Add appends to a name that is already there, which is how X-Tag gets both "a" and "b".
      if (s == NATS_OK) s = natsMsgHeader_Add(raw, name.c_str(), value.c_str());
    }
  }
  if (s == NATS_OK) s = natsConnection_PublishMsg(client.Get(), raw);
  // The flush waits up to 5 seconds for the server's answer, so the message has reached it before
  // the next one is made.
  if (s == NATS_OK) s = natsConnection_FlushTimeout(client.Get(), 5000);
  ASSERT_EQ(s, NATS_OK) << natsStatus_GetText(s);
}

// The library allocates the array, which the caller must free, while the strings in it belong to
// the message; they are copied out first. A missing name gives an empty vector, and free accepts
// the null pointer.
std::vector<std::string> HeaderValues(natsMsg* msg, const std::string& name) {
  const char** values = nullptr;
  int count = 0;
  std::vector<std::string> out;
  if (natsMsgHeader_Values(msg, name.c_str(), &values, &count) == NATS_OK) {
    for (int i = 0; i < count; ++i) out.emplace_back(values[i]);
  }
  free(values);
  return out;
}

int HeaderKeyCount(natsMsg* msg) {
  const char** keys = nullptr;
  int count = 0;
  // The status is not needed: a message without headers leaves the count at 0, which is what the
  // bare message in the list expects.
  natsMsgHeader_Keys(msg, &keys, &count);
  free(keys);
  return count;
}

void ExpectSame(natsMsg* msg, const Published& m) {
  EXPECT_EQ(natsMsg_GetSubject(msg), m.subject);
  EXPECT_EQ(NatsTestClient::Payload(msg), m.payload);
  // The loop below looks up expected names alone; the equal count is what rules out an additional
  // header.
  EXPECT_EQ(HeaderKeyCount(msg), static_cast<int>(m.headers.size()));
  for (const auto& [name, values] : m.headers) EXPECT_EQ(HeaderValues(msg, name), values) << name;
}

class RouterReplayToolTest : public test_support::NatsServerSuite {
 protected:
  // Records Messages() with router-tap --record into m_dir/bus.jsonl.
  std::string Record() {
    const std::string path = m_dir.Path() + "/bus.jsonl";
    const std::vector<Published> messages = Messages();
    // With --count the tap ends by itself after the last message. TZ=UTC makes its times fit the
    // UTC shape that the record test checks.
    ChildProcess tap(kRouterTapProgram,
                     {"--server", Server().Url(), "--record", path, "--count", std::to_string(messages.size())},
                     ChildProcess::Output::kCapture, {"TZ=UTC"});
    // Publishing has to wait for this line. Messages sent before the tap subscribes are lost to
    // it, and it would then go on waiting for its count. EXPECT is used since ASSERT cannot return
    // from a function with a result.
    EXPECT_TRUE(tap.WaitForStderr("router-tap: listening on " + Server().Url()));
    NatsTestClient member(Server().Url());
    for (const Published& m : messages) PublishWithHeaders(member, m);
    EXPECT_EQ(tap.Wait(), kExitOk);
    return path;
  }

  RunResult Replay(std::vector<std::string> args) {
    args.insert(args.begin(), {"--server", Server().Url()});
    return RunToEnd(kRouterSendProgram, args);
  }

  CTempDir m_dir;
};

TEST_F(RouterReplayToolTest, TheRecordHoldsEveryMessageWhole) {
  const std::string path = Record();
  std::ifstream in(path);
  std::vector<RouterRecord> records;
  ASSERT_EQ(ReadRouterRecords(in, records), std::nullopt);
  const std::vector<Published> messages = Messages();
  // Stops here on a mismatch, as the loop indexes both vectors with the same i.
  ASSERT_EQ(records.size(), messages.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i].subject, messages[i].subject);
    // NATS keeps no order between header names: compared in name order.
    HeaderList recorded = records[i].headers;
    HeaderList published = messages[i].headers;
    // Sorting orders the pairs by header name; the values within one name keep their order and are
    // still compared in it.
    std::sort(recorded.begin(), recorded.end());
    std::sort(published.begin(), published.end());
    EXPECT_EQ(recorded, published);
    EXPECT_EQ(records[i].payload, messages[i].payload);
    EXPECT_TRUE(AfterShape(records[i].time, kUtcRfc3339Shape)) << records[i].time;
    if (i > 0) {
      // Equal times are allowed, but a step back would make router-send refuse the file.
      EXPECT_GE(records[i].monoNs, records[i - 1].monoNs);
    }
  }
}

TEST_F(RouterReplayToolTest, AReplayPutsTheSameMessagesOnTheBusInOrder) {
  const std::string path = Record();
  const std::vector<Published> messages = Messages();
  // Covers no waits, the recorded pace and a faster one, the last also in the form with an equals
  // sign.
  for (const std::vector<std::string>& speed :
       {std::vector<std::string>{"--speed", "0"}, std::vector<std::string>{}, std::vector<std::string>{"--speed=2.5"}}) {
    SCOPED_TRACE(speed.empty() ? "default speed" : speed.back());
    // A new client and subscription for each speed keep a stray message of one pass out of the
    // next.
    NatsTestClient tavelo(Server().Url());
    NatsSubscriptionPtr wire = tavelo.SubscribeSync("corvale.router.>");
    // Every message, the recorded proxy's (sender 42's announcement) among them.
    std::vector<std::string> args = {"--replay", path, "--exclude-sender", "none"};
    args.insert(args.end(), speed.begin(), speed.end());
    RunResult run = Replay(args);
    ASSERT_EQ(run.exitCode, kExitOk) << run.Stderr();
    for (const Published& m : messages) {
      NatsMsgPtr msg = NatsTestClient::Next(wire.get());
      ASSERT_TRUE(msg);
      ExpectSame(msg.get(), m);
    }
    // Waits 200 ms for a message too many, such as one sent twice.
    EXPECT_EQ(NatsTestClient::Next(wire.get(), 200), nullptr) << "a message more than recorded";
  }
}

TEST_F(RouterReplayToolTest, ABadLineStopsTheReplayBeforeAnythingIsSent) {
  const std::string path = m_dir.Path() + "/bad.jsonl";
  {
    // The inner block closes the stream, so both lines are in the file before router-send opens
    // it.
    std::ofstream out(path);
    out << R"({"mono_ns":1,"subject":"corvale.router.6123","headers":{},"payload_hex":"23610400"})" << "\n";
    // Seven hex digits cannot form pairs. The line before it is good and would be sent if lines
    // were not checked up front.
    out << R"({"mono_ns":2,"subject":"corvale.router.6125","payload_hex":"2561040"})" << "\n";
  }
  NatsTestClient tavelo(Server().Url());
  NatsSubscriptionPtr wire = tavelo.SubscribeSync("corvale.router.>");
  RunResult run = Replay({"--replay", path});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.Stderr().find("router-send: " + path + ":2: \"payload_hex\" is not pairs of hex digits"),
            std::string::npos)
      << run.Stderr();
  EXPECT_EQ(NatsTestClient::Next(wire.get(), 200), nullptr);
}

TEST_F(RouterReplayToolTest, AMissingFileOrABadSpeedIsAUsageError) {
  const std::string missing = m_dir.Path() + "/none.jsonl";
  // The speed cases name the missing file too, and still expect the complaint about the speed, so
  // the options have to be checked before the file is opened.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"MissingFile", {"--replay", missing}, "router-send: cannot open the record file '" + missing + "'"},
      {"NegativeSpeed", {"--replay", missing, "--speed", "-1"}, "router-send: --speed takes a number of 0 or more"},
      {"SpeedNotANumber", {"--replay", missing, "--speed", "fast"}, "router-send: --speed takes a number of 0 or more"},
      {"SpeedInfinite", {"--replay", missing, "--speed", "inf"}, "router-send: --speed takes a number of 0 or more"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult run = Replay(c.args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_NE(run.Stderr().find(c.message), std::string::npos) << run.Stderr();
  }
}

}  // namespace
