// The Tavelo side recorded and replayed: tavelo-sim --record writes the frames of a session
// each way, and tavelo-sim --replay of that file gives the proxy's listener the same bytes in
// the same order. The test stands in for the proxy: it connects to the simulator as the
// proxy's outbound connection does and listens where the proxy's listener would.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/fake_tavelo.h"
#include "tools/tavelo_sim/frame_record.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;
using Bytes = std::vector<std::uint8_t>;
using tavelo_sim::FrameRecord;

// What the proxy sends first: the request message with its station address, a heartbeat.
const Bytes kRequest = {0x03, 0x91, 0x14, 0x00, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0, 0, 0, 0, 0, 0, 0};
const Bytes kHeartbeat = {0x01, 0x63, 0x18, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};

std::uint16_t ListeningPort(ChildProcess& sim) {
  std::optional<std::string> line = sim.ReadStdoutLine();
  const std::string prefix = "tavelo-sim: listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
}

bool WaitForLine(ChildProcess& sim, const std::string& part) {
  while (std::optional<std::string> line = sim.ReadStdoutLine()) {
    if (line->find(part) != std::string::npos) return true;
  }
  return false;
}

// One session as the proxy has it: connect, send the request and a heartbeat, take the
// simulator's connection to the listener, wait for the simulator's "played" line, then hang
// up. The listener is the fake Tavelo's recording one, standing where the proxy's would:
// it keeps every byte the simulator wrote until the simulator's end closed the connection.
Bytes RunSession(const std::vector<std::string>& simArgs, const char* playedLine) {
  test_support::CFakeTavelo listener;
  std::vector<std::string> args = {"--port", "0", "--proxy-port", std::to_string(listener.Port()), "--once"};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  ChildProcess sim(kTaveloSimProgram, args);
  const std::uint16_t simPort = ListeningPort(sim);
  EXPECT_NE(simPort, 0);
  if (simPort == 0) return {};
  CSocket outbound = CreateTcpSocket();
  EXPECT_TRUE(SocketConnect(outbound, {kIpv4Loopback, simPort})) << "cannot connect to the simulator";
  EXPECT_TRUE(SocketSendAll(outbound, kRequest.data(), kRequest.size()));
  EXPECT_TRUE(SocketSendAll(outbound, kHeartbeat.data(), kHeartbeat.size()));
  EXPECT_TRUE(listener.WaitForConnections(1)) << "the simulator did not connect to the listener";
  EXPECT_TRUE(WaitForLine(sim, playedLine));
  outbound.Close();
  EXPECT_EQ(sim.Wait(), 0);
  EXPECT_TRUE(listener.WaitForEnd(0)) << "the simulator's connection to the listener stayed open";
  return listener.Bytes(0);
}

Bytes Concatenated(const std::vector<FrameRecord>& records, FrameRecord::Kind kind) {
  Bytes out;
  for (const FrameRecord& r : records) {
    if (r.kind == kind) out.insert(out.end(), r.frame.begin(), r.frame.end());
  }
  return out;
}

TEST(TaveloSimReplayTest, AReplayedSessionGivesTheListenerTheSameBytesInOrder) {
  CTempDir dir;
  const std::string script = dir.Path() + "/scenario.txt";
  const std::string recordPath = dir.Path() + "/tavelo.jsonl";
  {
    std::ofstream out(script);
    out << "10 01 61 06 00 01 00\n"
           "30 maps TSEC-1 EAM 1200Z\\nACK\n"
           "0 23 61 04 00\n"
           "5 02 61 04 00 # another frame at once\n";
  }
  const Bytes recordedRun = RunSession({"--script", script, "--record", recordPath}, "-- scenario played");

  std::ifstream in(recordPath);
  std::vector<FrameRecord> records;
  ASSERT_EQ(ReadFrameRecords(in, records), std::nullopt);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().kind, FrameRecord::Kind::kSession);
  Bytes proxySent = kRequest;
  proxySent.insert(proxySent.end(), kHeartbeat.begin(), kHeartbeat.end());
  EXPECT_EQ(Concatenated(records, FrameRecord::Kind::kRx), proxySent);
  const Bytes simSent = Concatenated(records, FrameRecord::Kind::kTx);
  EXPECT_EQ(recordedRun, simSent);
  // The response message first, then the script's four frames.
  ASSERT_GE(simSent.size(), 8u);
  EXPECT_EQ(Bytes(simSent.begin(), simSent.begin() + 4), (Bytes{0x04, 0x91, 0x08, 0x00}));

  const Bytes replayedRun = RunSession({"--replay", recordPath}, "-- replay played");
  EXPECT_EQ(replayedRun, simSent);
}

TEST(TaveloSimReplayTest, ABadRecordFileIsRefusedByItsLineNumber) {
  CTempDir dir;
  const std::string path = dir.Path() + "/bad.jsonl";
  {
    std::ofstream out(path);
    out << R"({"t":"","mono_ns":5,"dir":"session","peer":"127.0.0.1:1"})" << "\n";
    out << R"({"t":"","mono_ns":6,"dir":"tx","frame_hex":"0491080"})" << "\n";
  }
  RunResult run = RunToEnd(kTaveloSimProgram, {"--port", "0", "--replay", path});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.Stderr().find("tavelo-sim: " + path + ":2: \"frame_hex\" is not pairs of hex digits"),
            std::string::npos)
      << run.Stderr();
}

}  // namespace
