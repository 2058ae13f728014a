// What the link tells of itself against a fake Tavelo on a loopback port: what became of each
// block (sent only when the kernel took it whole on an established connection), and the
// link's state, since when and the reconnects, which follow every loss and every reconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/peer_link.h"
#include "link/peer_send_outcome.h"
#include "link/station_address.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_tavelo.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/recording_reporter.h"

namespace {

using namespace std::chrono_literals;
using test_support::CFakeTavelo;
using test_support::MakeBlock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kRequestSize = 20;
const std::size_t kHugeBlockSize = 32u << 20;  // far more than both sockets' buffers hold

PeerSendOutcome SendBlock(CPeerLink& link, const Bytes& block) {
  return link.SendBlock(block.data(), static_cast<std::int32_t>(block.size()));
}

std::int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Waits until the wall clock has passed unixMs, so that a time taken after it is later.
void WaitForClockPast(std::int64_t unixMs) {
  while (NowUnixMs() <= unixMs) std::this_thread::sleep_for(1ms);
}

// Waits until a large send has filled what the held connection takes, so that it blocks.
void WaitUntilSendIsUnderWay(CFakeTavelo& tavelo) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (tavelo.Unread() < (1u << 16) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  ASSERT_GE(tavelo.Unread(), 1u << 16) << "the large send never got under way";
}

struct FlagCase {
  PeerSendOutcome outcome;
  bool flag;
};

// SendToPeer's callers keep the flag they always had: false only when a send call failed.
TEST(PeerSendFlagTest, IsFalseOnlyWhenASendFailed) {
  const FlagCase cases[] = {
      {PeerSendOutcome::kSent, true},           {PeerSendOutcome::kNothingToSend, true},
      {PeerSendOutcome::kNoConnection, true},   {PeerSendOutcome::kLostUnreachable, false},
      {PeerSendOutcome::kSendFailed, false},    {PeerSendOutcome::kShutDown, false},
      {PeerSendOutcome::kQueued, true},
  };
  for (const FlagCase& c : cases) EXPECT_EQ(PeerSendFlag(c.outcome), c.flag) << static_cast<int>(c.outcome);
}

// What happens to Tavelo before the block is sent.
enum class Before {
  kNothing,            // Tavelo reads on
  kNoConnect,          // ConnectToPeer never ran
  kTaveloGone,         // Tavelo closed the connection and stopped listening
  kTaveloClosed,       // Tavelo closed the connection and listens on
  kGoneUnderTheBlock,  // Tavelo holds the connection, then goes while the block is being sent
  kHeldForGood,        // Tavelo holds every connection without reading
  kInterrupted,        // the link was interrupted (shutdown)
};

struct OutcomeCase {
  const char* name;
  Before before;
  std::size_t blockSize;
  PeerSendOutcome outcome;
  TaveloLinkState state;
  std::uint64_t reconnects;
  // A Tavelo that holds its connection is lost after this; long where the test itself ends it.
  std::chrono::milliseconds progressTimeout = kSendProgressTimeout;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

const OutcomeCase kOutcomeCases[] = {
    {"SentOnTheConnection", Before::kNothing, 64, PeerSendOutcome::kSent, TaveloLinkState::kConnected, 0},
    {"NothingToSend", Before::kNothing, 0, PeerSendOutcome::kNothingToSend, TaveloLinkState::kConnected, 0},
    {"NoPeerYet", Before::kNoConnect, 64, PeerSendOutcome::kNoConnection, TaveloLinkState::kNotConnected, 0},
    {"TaveloGone", Before::kTaveloGone, 64, PeerSendOutcome::kNoConnection, TaveloLinkState::kLost, 0},
    {"SentAfterTheReconnect", Before::kTaveloClosed, 64, PeerSendOutcome::kSent, TaveloLinkState::kConnected, 1},
    {"GoneUnderTheBlock", Before::kGoneUnderTheBlock, kHugeBlockSize, PeerSendOutcome::kLostUnreachable,
     TaveloLinkState::kLost, 0, std::chrono::hours(1)},
    {"HeldOnTheNextConnectionToo", Before::kHeldForGood, kHugeBlockSize, PeerSendOutcome::kSendFailed,
     TaveloLinkState::kLost, 1, 300ms},
    {"Interrupted", Before::kInterrupted, 64, PeerSendOutcome::kShutDown, TaveloLinkState::kConnected, 0},
};

class PeerLinkOutcomeTest : public testing::TestWithParam<OutcomeCase> {
 protected:
  PeerLinkOutcomeTest() { m_station.Set("192.168.100.200"); }

  CRecordingReporter m_reporter;
  CStationAddress m_station;
};

TEST_P(PeerLinkOutcomeTest, TellsWhatBecameOfTheBlockAndTheLink) {
  const OutcomeCase& c = GetParam();
  const bool holds = c.before == Before::kGoneUnderTheBlock || c.before == Before::kHeldForGood;
  auto tavelo = std::make_unique<CFakeTavelo>(0, holds ? CFakeTavelo::Mode::kHold : CFakeTavelo::Mode::kRead);
  CPeerLink link(m_reporter, "127.0.0.1", tavelo->Port(), m_station, [](std::chrono::milliseconds) {},
                 c.progressTimeout);
  if (c.before != Before::kNoConnect) {
    link.ConnectToPeer();
    // A holding Tavelo reads nothing, so the request message is not there to wait for.
    ASSERT_TRUE(holds ? tavelo->WaitForConnections(1) : tavelo->WaitForBytes(0, kRequestSize));
  }
  switch (c.before) {
    case Before::kTaveloGone:
      tavelo.reset();
      break;
    case Before::kTaveloClosed:
      tavelo->DropConnection();
      ASSERT_TRUE(tavelo->WaitForEnd(0));
      break;
    case Before::kInterrupted:
      link.Interrupt();
      break;
    default:
      break;
  }
  const Bytes block = c.blockSize == 0 ? Bytes{} : MakeBlock(0x6123, c.blockSize, 0x42);
  auto sending = std::async(std::launch::async, [&] {
    return link.SendBlock(block.empty() ? nullptr : block.data(), static_cast<std::int32_t>(block.size()));
  });
  if (c.before == Before::kGoneUnderTheBlock) {
    ASSERT_NO_FATAL_FAILURE(WaitUntilSendIsUnderWay(*tavelo));
    tavelo.reset();
  }
  ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(sending.get(), c.outcome);

  const PeerLinkStatus status = link.Status();
  EXPECT_EQ(status.state, c.state);
  EXPECT_EQ(status.reconnects, c.reconnects);
  EXPECT_EQ(status.sinceUnixMs == 0, c.state == TaveloLinkState::kNotConnected);
  if (c.outcome == PeerSendOutcome::kSent) {
    ASSERT_TRUE(tavelo->WaitForBytes(c.reconnects, kRequestSize + block.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PeerLinkOutcomeTest, testing::ValuesIn(kOutcomeCases),
                         [](const testing::TestParamInfo<OutcomeCase>& info) { return std::string(info.param.name); });

// Tavelo goes, stays away for two blocks and comes back: the loss is "lost" from its moment
// on, a failed reconnect leaves that time as it is, and the reconnect is "connected" again
// with a time of its own and one reconnect counted.
TEST(PeerLinkStatusTest, SinceMovesOnEveryLossAndReconnectOnly) {
  CRecordingReporter reporter;
  CStationAddress station;
  station.Set("192.168.100.200");
  const std::uint16_t port = test_support::PickFreeLoopbackPort();
  auto tavelo = std::make_unique<CFakeTavelo>(port);
  CPeerLink link(reporter, "127.0.0.1", port, station, [](std::chrono::milliseconds) {});
  EXPECT_EQ(link.Status().state, TaveloLinkState::kNotConnected);
  EXPECT_EQ(link.Status().sinceUnixMs, 0);

  link.ConnectToPeer();
  const PeerLinkStatus connected = link.Status();
  EXPECT_EQ(connected.state, TaveloLinkState::kConnected);
  EXPECT_GT(connected.sinceUnixMs, 0);
  ASSERT_TRUE(tavelo->WaitForBytes(0, kRequestSize));

  WaitForClockPast(connected.sinceUnixMs);
  tavelo.reset();
  EXPECT_EQ(SendBlock(link, MakeBlock(0x6123, 8)), PeerSendOutcome::kNoConnection);
  const PeerLinkStatus lost = link.Status();
  EXPECT_EQ(lost.state, TaveloLinkState::kLost);
  EXPECT_GT(lost.sinceUnixMs, connected.sinceUnixMs);

  WaitForClockPast(lost.sinceUnixMs);
  EXPECT_EQ(SendBlock(link, MakeBlock(0x6124, 8)), PeerSendOutcome::kNoConnection);
  EXPECT_EQ(link.Status().state, TaveloLinkState::kLost);
  EXPECT_EQ(link.Status().sinceUnixMs, lost.sinceUnixMs) << "a failed reconnect is no change of state";

  tavelo = std::make_unique<CFakeTavelo>(port);
  const Bytes block = MakeBlock(0x6125, 8);
  EXPECT_EQ(SendBlock(link, block), PeerSendOutcome::kSent);
  const PeerLinkStatus back = link.Status();
  EXPECT_EQ(back.state, TaveloLinkState::kConnected);
  EXPECT_GT(back.sinceUnixMs, lost.sinceUnixMs);
  EXPECT_EQ(back.reconnects, 1u);
  EXPECT_TRUE(tavelo->WaitForBytes(0, kRequestSize + block.size()));
}

}  // namespace
