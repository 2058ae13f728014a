// The session-time heartbeat over a real link to a fake Tavelo: silent until enabled, then
// C_MSG_ID_SESSION_TIME with its report, again and again; Stop ends the pause at once. The
// period is shortened (or lengthened) here so that no test depends on the real second.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <vector>

#include "link/peer_link.h"
#include "link/session_time_heartbeat.h"
#include "link/station_address.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/fake_tavelo.h"
#include "tests/support/finishes_within.h"
#include "wire/message_header.h"
#include "wire/message_ids.h"
#include "wire/session_time_message.h"

namespace {

using namespace std::chrono_literals;
using test_support::CFakeTavelo;
using test_support::MakeBlock;
using test_support::ParseFrames;
using Bytes = std::vector<std::uint8_t>;

const ReportLine kSending{"SENDING SESSION TIME", 1};
const Bytes kSessionTime = {0x01, 0x63, 0x18, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

class SessionTimeHeartbeatTest : public testing::Test {
 protected:
  SessionTimeHeartbeatTest() {
    m_station.Set("127.0.0.1");
    m_link.ConnectToPeer();
  }

  CSessionTimeHeartbeat::SendFn SendToPeer() {
    return [this](const std::uint8_t* block, std::int32_t size) { return m_link.SendToPeer(block, size); };
  }

  std::vector<test_support::TaveloFrame> Frames() { return ParseFrames(m_tavelo.Bytes(0)).frames; }

  CRecordingReporter m_reporter;
  CStationAddress m_station;
  CFakeTavelo m_tavelo;
  CPeerLink m_link{m_reporter, "127.0.0.1", m_tavelo.Port(), m_station, [](std::chrono::milliseconds) {}};
};

TEST_F(SessionTimeHeartbeatTest, SendsNothingUntilEnabledThenTheMessageAgainAndAgain) {
  CSessionTimeHeartbeat heartbeat(m_reporter, SendToPeer(), 5ms);
  EXPECT_FALSE(heartbeat.Enabled());

  // A block of the test's own, sent once the heartbeat exists, marks a point in the stream
  // before which the heartbeat must have stayed silent.
  const Bytes marker = MakeBlock(0x6123, 8, 0x42);
  ASSERT_TRUE(m_link.SendToPeer(marker.data(), static_cast<std::int32_t>(marker.size())));
  ASSERT_TRUE(m_tavelo.WaitForBytes(0, 20 + marker.size()));
  EXPECT_FALSE(m_reporter.Has(kSending));

  heartbeat.Enable();
  EXPECT_TRUE(heartbeat.Enabled());
  ASSERT_TRUE(m_reporter.WaitFor(kSending, 3));
  ASSERT_TRUE(m_tavelo.WaitForBytes(0, 20 + marker.size() + 3 * kSessionTime.size()));
  heartbeat.Stop();

  const auto frames = Frames();
  ASSERT_GE(frames.size(), 5u);
  EXPECT_EQ(frames[0].id, C_MSG_ID_TAVELO_REQUEST_MESSAGE);
  EXPECT_EQ(frames[1].bytes, marker);
  for (std::size_t i = 2; i < frames.size(); ++i) EXPECT_EQ(frames[i].bytes, kSessionTime) << "frame " << i;
  for (const ReportLine& line : m_reporter.Lines()) {
    if (line != ReportLine{"Connected to Tavelo after 0 attempts", 1}) {
      EXPECT_EQ(line, kSending);
    }
  }
}

// A pause far longer than any test: Stop must end it rather than wait it out.
TEST_F(SessionTimeHeartbeatTest, StopEndsThePauseAndJoins) {
  CSessionTimeHeartbeat heartbeat(m_reporter, SendToPeer(), 1h);
  heartbeat.Enable();
  test_support::FinishesWithin("CSessionTimeHeartbeat::Stop", [&] { heartbeat.Stop(); });
  heartbeat.Stop();  // idempotent
  EXPECT_FALSE(m_reporter.Has(kSending));
}

TEST_F(SessionTimeHeartbeatTest, DestructionWithoutStopJoinsTheThread) {
  test_support::FinishesWithin("~CSessionTimeHeartbeat", [&] {
    CSessionTimeHeartbeat heartbeat(m_reporter, SendToPeer(), 1h);
    heartbeat.Enable();
  });
}

TEST(SessionTimeMessageTest, HeaderAndTwentyZeroBytes) {
  const SessionTimeMessage message = BuildSessionTimeMessage();
  EXPECT_EQ(Bytes(message.begin(), message.end()), kSessionTime);
}

}  // namespace
