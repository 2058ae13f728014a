// A session of router messages recorded from the bus with router-tap and replayed into the
// proxy with router-send gives Tavelo the same frames, byte for byte, in the same order.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/station_test.h"
#include "tools/tavelo_sim/frame_record.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"

namespace e2e {
namespace {

constexpr std::uint32_t kOtherMember = 7;

std::vector<std::uint8_t> WithBody(std::vector<std::uint8_t> header, std::size_t size) {
  header.resize(size);
  for (std::size_t i = kMessageHeaderSize; i < size; ++i) header[i] = static_cast<std::uint8_t>(i * 7);
  return header;
}

// The frames that reached Tavelo from the router's side: every rx frame but the proxy's own
// request messages and heartbeats, which come at times of their own.
std::vector<std::vector<std::uint8_t>> RouterFramesAtTavelo(const std::filesystem::path& record) {
  std::vector<std::vector<std::uint8_t>> frames;
  std::ifstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    const tavelo_sim::FrameRecordParse parsed = tavelo_sim::ParseFrameRecordLine(line);
    EXPECT_TRUE(parsed.record) << parsed.error << ": " << line;
    if (!parsed.record || parsed.record->kind != tavelo_sim::FrameRecord::Kind::kRx) continue;
    const std::uint16_t id = ReadMessageHeader(parsed.record->frame.data()).id;
    if (id == C_MSG_ID_TAVELO_REQUEST_MESSAGE || id == C_MSG_ID_SESSION_TIME) continue;
    frames.push_back(parsed.record->frame);
  }
  return frames;
}

TEST_F(StationTest, RecordedBusSessionReplayedGivesTaveloTheSameFrames) {
  const std::filesystem::path taveloRecord = Root() / "tavelo.jsonl";
  const std::filesystem::path busRecord = Root() / "bus.jsonl";
  ASSERT_NO_FATAL_FAILURE(StartLink({}, {"--record", taveloRecord.string()}));

  auto tap = std::make_unique<ProgramRun>("router-tap", std::vector<std::string>{"--server", BusUrl(), "--record",
                                                                                  busRecord.string()});
  // The tap records from the moment it has subscribed: a probe on a subject that names no
  // message (which the proxy does not take) is published until the tap shows it.
  bool tapping = false;
  for (auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
       !tapping && std::chrono::steady_clock::now() < deadline;) {
    BusClient().Publish("corvale.router.probe", {});
    tapping = tap->WaitFor("corvale.router.probe", std::chrono::milliseconds(200)).has_value();
  }
  ASSERT_TRUE(tapping) << tap->Transcript();

  const std::vector<std::vector<std::uint8_t>> session = {
      {0x22, 0x61, 0x04, 0x00},
      WithBody({0x05, 0x62, 0x90, 0x00}, 144),
      WithBody({0x17, 0x81, 0x1A, 0x00}, 26),
      WithBody({0x26, 0x61, 0x10, 0x00}, 16),
      {0x23, 0x61, 0x04, 0x00},
  };
  for (const auto& message : session) SendRouterMessage(message, kOtherMember);
  ASSERT_TRUE(Simulator().WaitFor("RX 6123")) << Simulator().Transcript();
  tap->Signal(SIGTERM);
  ASSERT_EQ(tap->Wait(), 0) << tap->Transcript();

  ProgramRun replay("router-send", {"--server", BusUrl(), "--replay", busRecord.string(), "--speed", "0"});
  ASSERT_EQ(replay.Wait(std::chrono::seconds(30)), 0) << replay.Transcript();
  ASSERT_TRUE(Simulator().WaitFor("RX 6123")) << Simulator().Transcript();
  StopSimulator();

  const auto frames = RouterFramesAtTavelo(taveloRecord);
  ASSERT_EQ(frames.size(), 2 * session.size());
  for (std::size_t i = 0; i < session.size(); ++i) {
    EXPECT_EQ(frames[i], session[i]) << "recorded pass, frame " << i;
    EXPECT_EQ(frames[session.size() + i], session[i]) << "replayed pass, frame " << i;
  }
}

}  // namespace
}  // namespace e2e
