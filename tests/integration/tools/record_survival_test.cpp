// Recordings that survive a full disk: router-tap and tavelo-sim --record end with status 1 and
// the cause when a line cannot be written, and the file ends at its last whole line, which
// router-send --replay then sends whole. The disk is /dev/full, or a small tmpfs mounted in a
// mount namespace of the tap's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/temp_dir.h"
#include "tools/common/router_record.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;
using test_support::NatsTestClient;

// A PBX data response, 4014 bytes: about 8 KB a record line.
std::vector<std::uint8_t> PbxMessage(std::uint8_t fill) {
  std::vector<std::uint8_t> message(4014, fill);
  message[0] = 0x03;
  message[1] = 0x82;
  message[2] = 0xAE;
  message[3] = 0x0F;
  return message;
}

// Messages on the bus until the test's own marker, which the server routes after everything
// that a replay, having flushed, had sent.
std::size_t CountUntilMarker(NatsTestClient& client, natsSubscription* wire) {
  client.Publish("corvale.router.marker", {});
  std::size_t count = 0;
  while (NatsMsgPtr msg = NatsTestClient::Next(wire)) {
    if (std::string(natsMsg_GetSubject(msg.get())) == "corvale.router.marker") return count;
    ++count;
  }
  ADD_FAILURE() << "the marker did not come back";
  return count;
}

class RecordSurvivalTest : public test_support::NatsServerSuite {
 protected:
  CTempDir m_dir;
};

TEST_F(RecordSurvivalTest, ATapWhoseRecordCannotBeWrittenEndsWithStatusOneAndTheCause) {
  ChildProcess tap(kRouterTapProgram, {"--server", Server().Url(), "--record", "/dev/full"});
  ASSERT_TRUE(tap.WaitForStderr("router-tap: listening on"));
  NatsTestClient member(Server().Url());
  member.Publish("corvale.router.6123", {0x23, 0x61, 0x04, 0x00}, {{kSenderHeader, "7"}});
  EXPECT_TRUE(tap.WaitForStderr("router-tap: writing the record file failed: No space left on device"));
  EXPECT_EQ(tap.Wait(), 1);
}

TEST_F(RecordSurvivalTest, AFullDiskLeavesWholeLinesWhichReplayWhole) {
  const std::string mount = m_dir.Path() + "/small";
  const std::string kept = m_dir.Path() + "/kept.jsonl";
  ASSERT_EQ(::mkdir(mount.c_str(), 0700), 0);
  // 64 KiB hold a few lines of 8 KB: the tap runs out of room within the 40 messages.
  const std::string script =
      "mount -t tmpfs -o size=64k tmpfs \"$1\" || exit 90; \"$2\" --server \"$3\" --record \"$1/bus.jsonl\"; "
      "status=$?; cp \"$1/bus.jsonl\" \"$4\"; exit $status";
  ChildProcess tap("/usr/bin/unshare", {"--mount", "--propagation", "private", "sh", "-c", script, "sh", mount,
                                        kRouterTapProgram, Server().Url(), kept});
  ASSERT_TRUE(tap.WaitForStderr("router-tap: listening on"));
  NatsTestClient member(Server().Url());
  for (int i = 0; i < 40; ++i) {
    if (member.TryPublish("corvale.router.8203", PbxMessage(static_cast<std::uint8_t>(i)), {{kSenderHeader, "7"}}) !=
        NATS_OK) {
      break;
    }
  }
  ASSERT_EQ(natsConnection_FlushTimeout(member.Get(), 5000), NATS_OK);
  EXPECT_TRUE(tap.WaitForStderr("router-tap: writing the record file failed: No space left on device"));
  ASSERT_EQ(tap.Wait(), 1);

  const std::string text = ReadWholeFile(kept);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "the file ends in the middle of a line";
  std::istringstream in(text);
  std::vector<RouterRecord> records;
  std::optional<std::size_t> cutLine;
  ASSERT_EQ(ReadRouterRecords(in, records, nullptr, &cutLine), std::nullopt);
  EXPECT_EQ(cutLine, std::nullopt);
  ASSERT_GT(records.size(), 0u);
  ASSERT_LT(records.size(), 40u);

  NatsTestClient desk(Server().Url());
  NatsSubscriptionPtr wire = desk.SubscribeSync("corvale.router.>");
  RunResult replay = RunToEnd(kRouterSendProgram, {"--server", Server().Url(), "--replay", kept, "--speed", "0"});
  ASSERT_EQ(replay.exitCode, kExitOk) << replay.Stderr();
  EXPECT_EQ(replay.Stderr().find("warning"), std::string::npos) << replay.Stderr();
  EXPECT_EQ(CountUntilMarker(desk, wire.get()), records.size());
}

TEST_F(RecordSurvivalTest, ASimulatorWhoseRecordCannotBeWrittenEndsWithStatusOneAndTheCause) {
  ChildProcess sim(kTaveloSimProgram, {"--port", "0", "--proxy-port", "1", "--record", "/dev/full"});
  const std::optional<std::string> listening = sim.WaitForStdout("tavelo-sim: listening on 127.0.0.1:");
  ASSERT_TRUE(listening);
  const auto port = static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1)));
  // The proxy's connection is recorded as a session line, which the full device refuses.
  CSocket proxy = CreateTcpSocket();
  ASSERT_TRUE(SocketConnect(proxy, {kIpv4Loopback, port}));
  EXPECT_TRUE(sim.WaitForStderr("tavelo-sim: writing the record file failed: No space left on device"));
  EXPECT_EQ(sim.Wait(), 1);
}

}  // namespace
