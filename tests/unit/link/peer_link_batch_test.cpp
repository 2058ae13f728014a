// Batches on the outbound link against a fake Tavelo on a loopback port: the bytes and their
// order, the lines held behind the blocks queued before them, the bounds, a send cut in the
// middle of a batch (a small send buffer and a Tavelo that ends the connection), and another
// thread's block (the heartbeat's) in the same stream.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/peer_link.h"
#include "link/station_address.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_tavelo.h"
#include "tests/support/recording_reporter.h"
#include "wire/message_header.h"

namespace {

using namespace std::chrono_literals;
using test_support::CFakeTavelo;
using test_support::MakeBlock;
using test_support::ParseFrames;
using Bytes = std::vector<std::uint8_t>;

const Bytes kRequest = {0x03, 0x91, 0x14, 0x00, '1', '9', '2', '.', '1', '6', '8', '.',
                        '1',  '0',  '0',  '.',  '2', '0', '0', 0x00};
const ReportLine kConnected{"Connected to Tavelo after 0 attempts", 1};
const ReportLine kUnableToSend{"Unable to send data, client socket to server is not available", 0};
const ReportLine kReconnectFailed{"Attempt to reconnect to server failed", 0};
const ReportLine kLost{"Connection to Tavelo lost", 0};

// What the batch's sink was told, in order.
class CRecordingSink final : public IPeerBatchSink {
 public:
  void OnBatchBlockDone(std::int32_t size, PeerSendOutcome outcome) override {
    std::lock_guard lock(m_lock);
    m_done.push_back({size, outcome});
  }
  struct Done {
    std::int32_t size;
    PeerSendOutcome outcome;
    friend bool operator==(const Done&, const Done&) = default;
  };
  std::vector<Done> Dones() const {
    std::lock_guard lock(m_lock);
    return m_done;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<Done> m_done;
};

// Block `number` of a run: its number in the first body byte, so that each is told apart.
Bytes Numbered(std::uint8_t number, std::size_t size) {
  Bytes block = MakeBlock(static_cast<std::uint16_t>(0x6100 + number), size, number);
  return block;
}

ReportLine LineOf(std::size_t number) { return {"Message Handler Received - " + std::to_string(number), 1}; }

PeerSendOutcome Send(CPeerLink& link, const Bytes& block) {
  return link.SendBlock(block.data(), static_cast<std::int32_t>(block.size()));
}

Bytes Concat(const std::vector<Bytes>& parts, std::size_t from = 0) {
  Bytes all;
  for (std::size_t i = from; i < parts.size(); ++i) all.insert(all.end(), parts[i].begin(), parts[i].end());
  return all;
}

class PeerLinkBatchTest : public testing::Test {
 protected:
  PeerLinkBatchTest() { m_station.Set("192.168.100.200"); }

  CPeerLink::PauseFn NoPause() {
    return [](std::chrono::milliseconds) {};
  }

  CRecordingReporter m_reporter;
  CStationAddress m_station;
  CRecordingSink m_sink;
};

// Blocks of a batch, each followed by its line as the router handler reports it: nothing
// leaves before the batch ends, then Tavelo has every block whole and in order, the sink each
// outcome, and the lines stand in their order after the connection's.
TEST_F(PeerLinkBatchTest, ABatchGoesOutWholeInOrderWithItsLinesAfterIt) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, NoPause());
  link.ConnectToPeer();
  const std::vector<std::size_t> sizes = {4, 144, 24, 4, 453 + 3000, 6, 65535, 22};
  std::vector<Bytes> blocks;
  std::vector<CRecordingSink::Done> expectedDone;
  std::vector<ReportLine> expectedLines = {kConnected};
  {
    CPeerLink::CBatch batch(link, m_sink);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      blocks.push_back(Numbered(static_cast<std::uint8_t>(i + 1), sizes[i]));
      EXPECT_EQ(Send(link, blocks.back()), PeerSendOutcome::kQueued);
      link.ReportInOrder(LineOf(i + 1).text.c_str(), kStatusPane);
      expectedDone.push_back({static_cast<std::int32_t>(sizes[i]), PeerSendOutcome::kSent});
      expectedLines.push_back(LineOf(i + 1));
    }
    // An empty block takes its turn and sends nothing.
    EXPECT_EQ(link.SendBlock(blocks[0].data(), 0), PeerSendOutcome::kQueued);
    expectedDone.push_back({0, PeerSendOutcome::kNothingToSend});
    EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{kConnected}) << "a line came before its block was written";
    EXPECT_TRUE(m_sink.Dones().empty());
  }
  EXPECT_EQ(m_sink.Dones(), expectedDone);
  EXPECT_EQ(m_reporter.Lines(), expectedLines);
  const Bytes expected = Concat({kRequest, Concat(blocks)});
  ASSERT_TRUE(tavelo.WaitForBytes(0, expected.size()));
  EXPECT_TRUE(tavelo.Bytes(0) == expected);

  // Outside a batch a line is reported at once and a block sent at once, as ever.
  link.ReportInOrder("alone", kStatusPane);
  EXPECT_EQ(m_reporter.Lines().back(), (ReportLine{"alone", 1}));
  const Bytes lone = Numbered(0x55, 8);
  EXPECT_EQ(Send(link, lone), PeerSendOutcome::kSent);
  ASSERT_TRUE(tavelo.WaitForBytes(0, expected.size() + lone.size()));
}

// A batch writes what it holds once it reaches its bound in blocks or in bytes, without
// waiting for its end.
struct BoundCase {
  const char* name;
  std::size_t blockSize;
  std::size_t blocksToBound;
};

TEST_F(PeerLinkBatchTest, ABatchAtItsBoundIsWrittenAtOnce) {
  const BoundCase cases[] = {
      {"Blocks", 8, kBatchBlocks},
      {"Bytes", 60000, (kBatchBytes + 59999) / 60000},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.name);
    CFakeTavelo tavelo;
    CRecordingSink sink;
    CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, NoPause());
    link.ConnectToPeer();
    CPeerLink::CBatch batch(link, sink);
    std::vector<Bytes> blocks;
    for (std::size_t i = 0; i < c.blocksToBound; ++i) {
      blocks.push_back(Numbered(static_cast<std::uint8_t>(i + 1), c.blockSize));
      EXPECT_EQ(Send(link, blocks.back()), PeerSendOutcome::kQueued);
      if (i + 1 < c.blocksToBound) {
        EXPECT_TRUE(sink.Dones().empty()) << "written before the bound at block " << i + 1;
      }
    }
    EXPECT_EQ(sink.Dones().size(), c.blocksToBound);
    const Bytes expected = Concat({kRequest, Concat(blocks)});
    ASSERT_TRUE(tavelo.WaitForBytes(0, expected.size()));
    EXPECT_TRUE(tavelo.Bytes(0) == expected);
  }
}

// Waits until Tavelo holds some of what the batch's send wrote.
void WaitUntilSendIsUnderWay(CFakeTavelo& tavelo, std::size_t connection) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (tavelo.Bytes(connection).size() + tavelo.Unread() <= kRequest.size() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

// Two small blocks, then large ones, far more than a small send buffer and a small receive
// buffer hold together: the kernel takes the small ones whole and the batch's send waits on
// Tavelo in a large one, with more behind it. The byte bound is reached with the last.
const std::vector<std::size_t> kCutBatch = {8, 144, 65535, 65535, 65535, 65535};
constexpr std::size_t kSmallBlocks = 2;
constexpr int kSmallBuffer = 4096;

struct CutCase {
  const char* name;
  bool taveloServesTheNext;  // else Tavelo is gone for good, and the reconnects fail
};

// Tavelo ends the connection while the batch's one send waits in the middle of the batch.
// The blocks before the cut count as sent; the one cut goes again, whole, behind the request
// on the new connection, and those after it follow, each once; with Tavelo gone, the cut one
// is dropped after the failed reconnect and each later one tries its own. Each line stands
// where its block's own send would have put it.
TEST_F(PeerLinkBatchTest, ASendCutInTheMiddleOfABatchKeepsThePerBlockRule) {
  const CutCase cases[] = {{"TaveloServesTheNext", true}, {"TaveloGone", false}};
  for (const CutCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    CRecordingSink sink;
    auto tavelo = std::make_unique<CFakeTavelo>(0, c.taveloServesTheNext ? CFakeTavelo::Mode::kHoldFirst
                                                                          : CFakeTavelo::Mode::kHold,
                                                kSmallBuffer);
    CPeerLink link(m_reporter, "127.0.0.1", tavelo->Port(), m_station, NoPause(), kSendProgressTimeout,
                   kSmallBuffer);
    link.ConnectToPeer();
    std::vector<Bytes> blocks;
    for (std::size_t i = 0; i < kCutBatch.size(); ++i) {
      blocks.push_back(Numbered(static_cast<std::uint8_t>(i + 1), kCutBatch[i]));
    }
    // The batch's own thread: the last block reaches the byte bound, and its send writes the
    // batch, and waits.
    auto writing = std::async(std::launch::async, [&] {
      CPeerLink::CBatch batch(link, sink);
      for (std::size_t i = 0; i < kCutBatch.size(); ++i) {
        EXPECT_EQ(Send(link, blocks[i]), PeerSendOutcome::kQueued);
        link.ReportInOrder(LineOf(i + 1).text.c_str(), kStatusPane);
      }
    });
    WaitUntilSendIsUnderWay(*tavelo, 0);
    if (c.taveloServesTheNext) {
      tavelo->DropConnection();
    } else {
      tavelo.reset();
    }
    ASSERT_EQ(writing.wait_for(kDeadline), std::future_status::ready);

    const std::vector<CRecordingSink::Done> dones = sink.Dones();
    ASSERT_EQ(dones.size(), kCutBatch.size());
    std::size_t cut = 0;
    std::vector<ReportLine> expectedLines = {kConnected};
    if (c.taveloServesTheNext) {
      // The first block on the new connection is the one that was cut.
      ASSERT_TRUE(tavelo->WaitForBytes(1, kRequest.size() + kMessageHeaderSize + 1));
      const Bytes head = tavelo->Bytes(1);
      EXPECT_TRUE(Bytes(head.begin(), head.begin() + kRequest.size()) == kRequest);
      cut = head[kRequest.size() + kMessageHeaderSize] - 1u;
      ASSERT_GE(cut, kSmallBlocks) << "a block the kernel took whole went again";
      ASSERT_LT(cut + 1, kCutBatch.size()) << "no block stood behind the cut one: the buffers are not small";
      const Bytes expected = Concat({kRequest, Concat(blocks, cut)});
      ASSERT_TRUE(tavelo->WaitForBytes(1, expected.size()));
      EXPECT_TRUE(tavelo->Bytes(1) == expected);
      for (const CRecordingSink::Done& done : dones) EXPECT_EQ(done.outcome, PeerSendOutcome::kSent);
      for (std::size_t i = 0; i < kCutBatch.size(); ++i) {
        if (i == cut) {
          expectedLines.push_back(kLost);
          expectedLines.push_back(kUnableToSend);
        }
        expectedLines.push_back(LineOf(i + 1));
      }
      EXPECT_GT(link.Undelivered().total, 0u);
    } else {
      while (cut < dones.size() && dones[cut].outcome == PeerSendOutcome::kSent) ++cut;
      ASSERT_GE(cut, kSmallBlocks) << "a block the kernel took whole was dropped";
      ASSERT_LT(cut + 1, kCutBatch.size()) << "no block stood behind the cut one: the buffers are not small";
      for (std::size_t i = 0; i < kCutBatch.size(); ++i) {
        const PeerSendOutcome expected = i < cut    ? PeerSendOutcome::kSent
                                         : i == cut ? PeerSendOutcome::kLostUnreachable
                                                    : PeerSendOutcome::kNoConnection;
        EXPECT_EQ(dones[i].outcome, expected) << "block " << i + 1;
        if (i == cut) expectedLines.push_back(kLost);
        if (i >= cut) {
          expectedLines.push_back(kUnableToSend);
          expectedLines.push_back(kReconnectFailed);
        }
        expectedLines.push_back(LineOf(i + 1));
      }
    }
    EXPECT_EQ(m_reporter.Lines(), expectedLines);
  }
}

// Another thread's block while a batch holds some: it goes behind them, in the same write,
// and its own outcome comes back to it; the batch goes on after it.
TEST_F(PeerLinkBatchTest, TheHeartbeatJoinsTheSameOrderedStream) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, NoPause());
  link.ConnectToPeer();
  const Bytes sessionTime = MakeBlock(0x6301, 24);
  const Bytes a = Numbered(1, 4), b = Numbered(2, 144), c = Numbered(3, 6);
  {
    CPeerLink::CBatch batch(link, m_sink);
    EXPECT_EQ(Send(link, a), PeerSendOutcome::kQueued);
    link.ReportInOrder(LineOf(1).text.c_str(), kStatusPane);
    EXPECT_EQ(Send(link, b), PeerSendOutcome::kQueued);
    link.ReportInOrder(LineOf(2).text.c_str(), kStatusPane);
    PeerSendOutcome heartbeat = PeerSendOutcome::kNothingToSend;
    std::thread([&] { heartbeat = Send(link, sessionTime); }).join();
    EXPECT_EQ(heartbeat, PeerSendOutcome::kSent);
    EXPECT_EQ(m_sink.Dones().size(), 2u);
    EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kConnected, LineOf(1), LineOf(2)}));
    EXPECT_EQ(Send(link, c), PeerSendOutcome::kQueued);
    link.ReportInOrder(LineOf(3).text.c_str(), kStatusPane);
  }
  EXPECT_EQ(m_sink.Dones(), (std::vector<CRecordingSink::Done>{{4, PeerSendOutcome::kSent},
                                                               {144, PeerSendOutcome::kSent},
                                                               {6, PeerSendOutcome::kSent}}));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kConnected, LineOf(1), LineOf(2), LineOf(3)}));
  const Bytes expected = Concat({kRequest, a, b, sessionTime, c});
  ASSERT_TRUE(tavelo.WaitForBytes(0, expected.size()));
  EXPECT_EQ(tavelo.Bytes(0), expected);
}

// A batch on a link without a socket: each block reports and tries its own reconnect, as its
// own send would, and its line follows; a batch cut off by Close tells its blocks as not sent.
TEST_F(PeerLinkBatchTest, WithoutAConnectionEachBlockOfABatchMakesItsOwnAttempt) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, NoPause());
  {
    CPeerLink::CBatch batch(link, m_sink);
    for (std::uint8_t i = 1; i <= 2; ++i) {
      EXPECT_EQ(Send(link, Numbered(i, 8)), PeerSendOutcome::kQueued);
      link.ReportInOrder(LineOf(i).text.c_str(), kStatusPane);
    }
  }
  EXPECT_EQ(m_sink.Dones(), (std::vector<CRecordingSink::Done>{{8, PeerSendOutcome::kNoConnection},
                                                               {8, PeerSendOutcome::kNoConnection}}));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kUnableToSend, kReconnectFailed, LineOf(1), kUnableToSend,
                                                         kReconnectFailed, LineOf(2)}));

  m_reporter.Clear();
  CRecordingSink closedSink;
  link.ConnectToPeer();
  CPeerLink::CBatch batch(link, closedSink);
  EXPECT_EQ(Send(link, Numbered(3, 8)), PeerSendOutcome::kQueued);
  link.ReportInOrder(LineOf(3).text.c_str(), kStatusPane);
  link.Close();
  EXPECT_EQ(closedSink.Dones(), (std::vector<CRecordingSink::Done>{{8, PeerSendOutcome::kShutDown}}));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kConnected, LineOf(3)}));
}

}  // namespace
