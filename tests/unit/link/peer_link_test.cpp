// The outbound link against a fake Tavelo on a loopback port: the connection attempts and
// their reports, the request message as the first bytes of every connection, whole blocks
// from many senders, and the recovery after Tavelo goes away. The pause between attempts
// is injected, so that no test waits the real second; the hook is also how a Tavelo that
// comes up late is started.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/peer_link.h"
#include "link/station_address.h"
#include "platform/net/tcp.h"
#include "tests/support/deadline.h"
#include "tests/support/fake_tavelo.h"
#include "tests/support/finishes_within.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/recording_reporter.h"
#include "wire/message_header.h"

namespace {

using namespace std::chrono_literals;
using test_support::CFakeTavelo;
using test_support::MakeBlock;
using test_support::ParseFrames;
using Bytes = std::vector<std::uint8_t>;

// C_MSG_ID_TAVELO_REQUEST_MESSAGE for a 15-character station address: the text fills
// offsets 4 to 18 and the terminator stands at 19.
const Bytes kRequest = {0x03, 0x91, 0x14, 0x00, '1', '9', '2', '.', '1', '6', '8', '.',
                        '1',  '0',  '0',  '.',  '2', '0', '0', 0x00};

const ReportLine kUnableToSend{"Unable to send data, client socket to server is not available", 0};
const ReportLine kReconnectFailed{"Attempt to reconnect to server failed", 0};
const ReportLine kLost{"Connection to Tavelo lost", 0};

ReportLine Connected(int failed) { return {"Connected to Tavelo after " + std::to_string(failed) + " attempts", 1}; }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

bool Send(CPeerLink& link, const Bytes& block) {
  return link.SendToPeer(block.data(), static_cast<std::int32_t>(block.size()));
}

// True when the first connection that the fake accepts is the probe's own, so that the
// link made none before it.
bool ProbeIsFirstConnection(CFakeTavelo& tavelo) {
  CSocket probe = CreateTcpSocket();
  if (!SocketConnect(probe, {kIpv4Loopback, tavelo.Port()})) return false;
  const Bytes marker = MakeBlock(0x7777, 8, 0x77);
  if (!SocketSendAll(probe, marker.data(), marker.size())) return false;
  return tavelo.WaitForBytes(0, marker.size()) && tavelo.Bytes(0) == marker;
}

class PeerLinkTest : public testing::Test {
 protected:
  PeerLinkTest() { m_station.Set("192.168.100.200"); }

  // A pause that does not sleep: it records what was asked and runs the test's hook.
  CPeerLink::PauseFn RecordingPause() {
    return [this](std::chrono::milliseconds duration) {
      m_pauses.push_back(duration);
      if (m_onPause) m_onPause(m_pauses.size());
    };
  }

  CRecordingReporter m_reporter;
  CStationAddress m_station;
  std::vector<std::chrono::milliseconds> m_pauses;
  std::function<void(std::size_t pauseNumber)> m_onPause;
};

TEST_F(PeerLinkTest, ConnectsAtOnceAndSendsTheRequestFirst) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
  link.ConnectToPeer();
  EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});
  EXPECT_TRUE(m_pauses.empty());
  ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size()));
  EXPECT_EQ(tavelo.Bytes(0), kRequest);

  const Bytes block = MakeBlock(0x6123, 8, 0x42);
  EXPECT_TRUE(Send(link, block));
  ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size() + block.size()));
  EXPECT_EQ(tavelo.Bytes(0), Concat({kRequest, block}));
}

// Tavelo comes up during the pause after the given number of failed attempts.
struct LateTaveloCase {
  const char* name;
  std::size_t failuresBeforeTavelo;
  std::vector<ReportLine> reports;
};

void PrintTo(const LateTaveloCase& c, std::ostream* out) { *out << c.name; }

class PeerLinkLateTaveloTest : public PeerLinkTest, public testing::WithParamInterface<LateTaveloCase> {};

TEST_P(PeerLinkLateTaveloTest, ReportsTheAttemptsAndIntroducesTheStationOnceConnected) {
  const LateTaveloCase& c = GetParam();
  const std::uint16_t port = test_support::PickFreeLoopbackPort();
  std::unique_ptr<CFakeTavelo> tavelo;
  m_onPause = [&](std::size_t pauseNumber) {
    if (pauseNumber == c.failuresBeforeTavelo) tavelo = std::make_unique<CFakeTavelo>(port);
  };
  CPeerLink link(m_reporter, "127.0.0.1", port, m_station, RecordingPause());
  link.ConnectToPeer();

  EXPECT_EQ(m_reporter.Lines(), c.reports);
  // A pause follows every failed attempt, the fifth included.
  EXPECT_EQ(m_pauses, std::vector<std::chrono::milliseconds>(c.failuresBeforeTavelo, kConnectAttemptPause));
  ASSERT_NE(tavelo, nullptr);
  if (c.failuresBeforeTavelo < static_cast<std::size_t>(kConnectAttempts)) {
    ASSERT_TRUE(tavelo->WaitForBytes(0, kRequest.size()));
    EXPECT_EQ(tavelo->Bytes(0), kRequest);
  } else {
    EXPECT_TRUE(ProbeIsFirstConnection(*tavelo));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Attempts, PeerLinkLateTaveloTest,
    testing::Values(LateTaveloCase{"AfterOneFailure", 1, {Connected(1)}},
                    LateTaveloCase{"AfterTwoFailures", 2, {Connected(2)}},
                    LateTaveloCase{"AfterFourFailures", 4, {Connected(4)}},
                    LateTaveloCase{"TooLate", 5, {{"Failed to Connect to Tavelo after 5 attempts", 0}}}),
    [](const testing::TestParamInfo<LateTaveloCase>& info) { return std::string(info.param.name); });

// After the five attempts failed there is no socket: each send reports, tries one
// reconnect and drops its block; once Tavelo is there, the reconnect introduces the
// station again and the block follows.
TEST_F(PeerLinkTest, SendAfterFailedConnectReconnectsWhenTaveloIsBack) {
  const std::uint16_t port = test_support::PickFreeLoopbackPort();
  CPeerLink link(m_reporter, "127.0.0.1", port, m_station, RecordingPause());
  link.ConnectToPeer();
  const Bytes first = MakeBlock(0x6123, 8, 0x01);
  EXPECT_TRUE(Send(link, first));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{{"Failed to Connect to Tavelo after 5 attempts", 0},
                                                         kUnableToSend,
                                                         kReconnectFailed}));

  CFakeTavelo tavelo(port);
  m_reporter.Clear();
  const Bytes second = MakeBlock(0x6124, 12, 0x02);
  const Bytes third = MakeBlock(0x6125, 6, 0x03);
  EXPECT_TRUE(Send(link, second));
  EXPECT_TRUE(Send(link, third));
  EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{kUnableToSend});
  const Bytes expected = Concat({kRequest, second, third});
  ASSERT_TRUE(tavelo.WaitForBytes(0, expected.size()));
  EXPECT_EQ(tavelo.Bytes(0), expected);
}

TEST_F(PeerLinkTest, SendBeforeConnectHasNoPeerToReconnectTo) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
  EXPECT_TRUE(Send(link, MakeBlock(0x6123, 8)));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kUnableToSend, kReconnectFailed}));
  EXPECT_TRUE(ProbeIsFirstConnection(tavelo));
}

TEST_F(PeerLinkTest, BlocksWithoutBytesAreNotSent) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
  link.ConnectToPeer();
  const Bytes block = MakeBlock(0x6123, 8, 0x42);
  struct EmptyCase {
    const std::uint8_t* block;
    std::int32_t size;
  };
  for (const EmptyCase& c : {EmptyCase{block.data(), 0}, EmptyCase{block.data(), -1}, EmptyCase{nullptr, 8}}) {
    EXPECT_TRUE(link.SendToPeer(c.block, c.size)) << "size " << c.size;
  }
  const Bytes marker = MakeBlock(0x6126, 4);
  EXPECT_TRUE(Send(link, marker));
  ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size() + marker.size()));
  EXPECT_EQ(tavelo.Bytes(0), Concat({kRequest, marker}));
  EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});
}

// Many threads send blocks of many sizes at once; the stream must parse into exactly those
// blocks, each whole, each thread's in its own order.
TEST_F(PeerLinkTest, ConcurrentSendersNeverInterleave) {
  constexpr int kThreads = 8;
  constexpr int kBlocksPerThread = 40;
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
  link.ConnectToPeer();

  std::vector<std::vector<Bytes>> sent(kThreads);
  std::size_t total = kRequest.size();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kBlocksPerThread; ++i) {
      const std::size_t size = 4 + static_cast<std::size_t>((t * 7919 + i * 4999) % 40000);
      sent[t].push_back(MakeBlock(static_cast<std::uint16_t>(0x7000 + t), size, static_cast<std::uint8_t>(i + 1)));
      total += size;
    }
  }
  {
    std::vector<std::jthread> senders;
    for (int t = 0; t < kThreads; ++t) {
      senders.emplace_back([&, t] {
        for (const Bytes& block : sent[t]) EXPECT_TRUE(Send(link, block));
      });
    }
  }
  ASSERT_TRUE(tavelo.WaitForBytes(0, total));
  const auto parsed = ParseFrames(tavelo.Bytes(0));
  ASSERT_TRUE(parsed.complete);
  ASSERT_FALSE(parsed.frames.empty());
  EXPECT_EQ(parsed.frames.front().bytes, kRequest);
  std::map<std::uint16_t, std::vector<Bytes>> received;
  for (std::size_t i = 1; i < parsed.frames.size(); ++i) received[parsed.frames[i].id].push_back(parsed.frames[i].bytes);
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_TRUE(received[static_cast<std::uint16_t>(0x7000 + t)] == sent[t]) << "thread " << t;
  }
}

struct EndCase {
  const char* name;
  CFakeTavelo::End end;
};
const EndCase kEndCases[] = {{"Close", CFakeTavelo::End::kClose}, {"Reset", CFakeTavelo::End::kReset}};

// Tavelo ends the proxy's connection and keeps listening. The next block finds the
// connection lost before it is sent: the loss and the no-socket line are reported, and the
// block and every later one arrive on a fresh connection behind the request, in order, each
// once.
TEST_F(PeerLinkTest, TaveloEndingTheConnectionLosesNoBlock) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    CFakeTavelo tavelo;
    CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
    link.ConnectToPeer();
    ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size()));
    tavelo.DropConnection(c.end);
    ASSERT_TRUE(tavelo.WaitForEnd(0));

    Bytes expected = kRequest;
    for (std::uint8_t i = 1; i <= 6; ++i) {
      const Bytes block = MakeBlock(static_cast<std::uint16_t>(0x6120 + i), 4 + 4u * i, i);
      EXPECT_TRUE(Send(link, block)) << "block " << int{i};
      expected.insert(expected.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(tavelo.WaitForBytes(1, expected.size()));
    EXPECT_EQ(tavelo.Bytes(1), expected);
    EXPECT_EQ(tavelo.Bytes(0), kRequest);
    EXPECT_EQ(tavelo.Connections(), 2u);
    EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend}));
  }
}

// Tavelo writes on a connection that carries nothing its way: the bytes are dropped, the
// link carries on, and a close that follows them is still seen before the next block.
TEST_F(PeerLinkTest, BytesFromTaveloAreDroppedAndDoNotHideItsClose) {
  CFakeTavelo tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
  link.ConnectToPeer();
  ASSERT_TRUE(tavelo.WaitForConnections(1));
  ASSERT_TRUE(tavelo.WriteToProxy(Bytes(100000, 0xEE)));
  const Bytes first = MakeBlock(0x6123, 8, 0x01);
  EXPECT_TRUE(Send(link, first));
  ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size() + first.size()));
  EXPECT_EQ(tavelo.Bytes(0), Concat({kRequest, first}));
  EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});

  ASSERT_TRUE(tavelo.WriteToProxy(Bytes(5000, 0xEE)));
  tavelo.DropConnection();
  ASSERT_TRUE(tavelo.WaitForEnd(0));
  const Bytes second = MakeBlock(0x6124, 12, 0x02);
  EXPECT_TRUE(Send(link, second));
  ASSERT_TRUE(tavelo.WaitForBytes(1, kRequest.size() + second.size()));
  EXPECT_EQ(tavelo.Bytes(1), Concat({kRequest, second}));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend}));
}

// Waits until a large send has filled what the held connection takes, so that it blocks.
void WaitUntilSendIsUnderWay(CFakeTavelo& tavelo) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (tavelo.Unread() < (1u << 16) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(tavelo.Unread(), 1u << 16) << "the large send never got under way";
}

const std::size_t kHugeBlockSize = 32u << 20;  // far more than both sockets' buffers hold

// Tavelo ends the connection while a block is half sent: the send fails, and the block goes
// again, whole, on a fresh connection behind the request. Only the head that the old
// connection took ends with it.
TEST_F(PeerLinkTest, BlockCutShortByTaveloGoesAgainWholeOnTheNewConnection) {
  for (const EndCase& c : kEndCases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    CFakeTavelo tavelo(0, CFakeTavelo::Mode::kHoldFirst);
    CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
    link.ConnectToPeer();
    const Bytes huge = MakeBlock(0x8309, kHugeBlockSize, 0x5A);
    auto sending = std::async(std::launch::async, [&] { return Send(link, huge); });
    WaitUntilSendIsUnderWay(tavelo);
    tavelo.DropConnection(c.end);

    ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
    EXPECT_TRUE(sending.get());
    ASSERT_TRUE(tavelo.WaitForBytes(1, kRequest.size() + huge.size()));
    EXPECT_TRUE(tavelo.Bytes(1) == Concat({kRequest, huge}));
    EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend}));
  }
}

// Tavelo stops reading: a send that makes no progress for the timeout counts as a lost
// connection, and the recovery takes over. A Tavelo that serves the next connection gets
// the request and then the block whole; one that holds that one too makes the block fail
// a second time, and it is not tried a third.
struct StallCase {
  const char* name;
  CFakeTavelo::Mode mode;
  bool delivered;
  std::vector<ReportLine> reports;
};

TEST_F(PeerLinkTest, SendWithoutProgressCountsAsALostConnection) {
  const StallCase cases[] = {
      {"NextConnectionServed", CFakeTavelo::Mode::kHoldFirst, true, {Connected(0), kLost, kUnableToSend}},
      {"NextConnectionHeldToo", CFakeTavelo::Mode::kHold, false, {Connected(0), kLost, kUnableToSend, kLost}},
  };
  for (const StallCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    CFakeTavelo tavelo(0, c.mode);
    CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause(), 300ms);
    link.ConnectToPeer();
    const Bytes huge = MakeBlock(0x8309, kHugeBlockSize, 0x5A);
    auto sending = std::async(std::launch::async, [&] { return Send(link, huge); });
    ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(sending.get(), c.delivered);
    EXPECT_EQ(m_reporter.Lines(), c.reports);
    if (c.delivered) {
      ASSERT_TRUE(tavelo.WaitForBytes(1, kRequest.size() + huge.size()));
      EXPECT_TRUE(tavelo.Bytes(1) == Concat({kRequest, huge}));
    }
  }
}

// A block whose send fails while Tavelo is gone for good is dropped, with the reports of a
// failed reconnect; so is every later one, each trying its own reconnect.
TEST_F(PeerLinkTest, BlockCutShortWithTaveloGoneIsDroppedAfterTheFailedReconnect) {
  auto tavelo = std::make_unique<CFakeTavelo>(0, CFakeTavelo::Mode::kHold);
  CPeerLink link(m_reporter, "127.0.0.1", tavelo->Port(), m_station, RecordingPause());
  link.ConnectToPeer();
  const Bytes huge = MakeBlock(0x8309, kHugeBlockSize, 0x5A);
  auto sending = std::async(std::launch::async, [&] { return Send(link, huge); });
  WaitUntilSendIsUnderWay(*tavelo);
  tavelo.reset();

  ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(sending.get());
  EXPECT_TRUE(Send(link, MakeBlock(0x6124, 8)));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend, kReconnectFailed,
                                                         kUnableToSend, kReconnectFailed}));
}

TEST_F(PeerLinkTest, LostConnectionWithTaveloGoneReportsTheFailedReconnect) {
  auto tavelo = std::make_unique<CFakeTavelo>();
  CPeerLink link(m_reporter, "127.0.0.1", tavelo->Port(), m_station, RecordingPause());
  link.ConnectToPeer();
  ASSERT_TRUE(tavelo->WaitForBytes(0, kRequest.size()));
  tavelo.reset();

  // The close is seen before the block: the loss and the failed reconnect are reported and
  // the block is dropped; the next one finds no socket and tries once more.
  EXPECT_TRUE(Send(link, MakeBlock(0x6123, 8)));
  EXPECT_TRUE(Send(link, MakeBlock(0x6124, 8)));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend, kReconnectFailed,
                                                         kUnableToSend, kReconnectFailed}));
}

// Tavelo writes more on the connection than one read takes, then closes it: the close waits
// behind those bytes (most of them still on Tavelo's side until the proxy reads), and the
// next block still finds the connection lost and goes whole on a fresh one.
TEST_F(PeerLinkTest, ACloseBehindManyBytesFromTaveloIsSeenBeforeTheNextBlock) {
  for (const std::size_t written : {std::size_t{5000}, std::size_t{300000}, std::size_t{1} << 20}) {
    SCOPED_TRACE(written);
    m_reporter.Clear();
    CFakeTavelo tavelo;
    CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
    link.ConnectToPeer();
    ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size()));
    ASSERT_TRUE(tavelo.WriteToProxy(Bytes(written, 0xEE)));
    tavelo.DropConnection();
    ASSERT_TRUE(tavelo.WaitForEnd(0));

    const Bytes block = MakeBlock(0x6124, 12, 0x02);
    EXPECT_TRUE(Send(link, block));
    ASSERT_TRUE(tavelo.WaitForBytes(1, kRequest.size() + block.size()));
    EXPECT_EQ(tavelo.Bytes(1), Concat({kRequest, block}));
    EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend}));
  }
}

// Numbered blocks of one size, the number little-endian in the first four body bytes.
constexpr std::size_t kNumberedBlockSize = 1024;
// Far more than the send buffer (4 MiB at most) and a small receive buffer hold together, so
// that the sender waits on Tavelo's reading for most of the run.
constexpr std::uint32_t kNumberedBlocks = 8192;

Bytes NumberedBlock(std::uint32_t number) {
  Bytes block = MakeBlock(0x6123, kNumberedBlockSize, 0x33);
  for (int i = 0; i < 4; ++i) block[4 + i] = static_cast<std::uint8_t>(number >> (8 * i));
  return block;
}

// The numbers of a connection's whole blocks after its request message, and the bytes of the
// block cut short at its end.
struct NumberedStream {
  std::vector<std::uint32_t> numbers;
  std::size_t tail = 0;
};

NumberedStream ReadNumbers(const Bytes& stream) {
  const auto parsed = ParseFrames(stream);
  NumberedStream result{{}, stream.size() - parsed.tailOffset};
  for (std::size_t i = 0; i < parsed.frames.size(); ++i) {
    const Bytes& frame = parsed.frames[i].bytes;
    if (i == 0) {
      EXPECT_EQ(frame, kRequest) << "a connection opens with the request message";
      continue;
    }
    EXPECT_EQ(frame.size(), kNumberedBlockSize);
    std::uint32_t number = 0;
    for (int b = 0; b < 4; ++b) number |= static_cast<std::uint32_t>(frame[4 + b]) << (8 * b);
    result.numbers.push_back(number);
  }
  return result;
}

// Empty when numbers run from `from` up by one each, else what is wrong.
std::string RunFault(const std::vector<std::uint32_t>& numbers, std::uint32_t from) {
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] != from + i) {
      return "block " + std::to_string(i) + " is number " + std::to_string(numbers[i]) + ", not " +
             std::to_string(from + i);
    }
  }
  return "";
}

// Sends every numbered block from a thread of its own.
std::future<void> SendNumberedBlocks(CPeerLink& link) {
  return std::async(std::launch::async, [&link] {
    for (std::uint32_t n = 1; n <= kNumberedBlocks; ++n) Send(link, NumberedBlock(n));
  });
}

// A lost connection against the numbered blocks: the old connection holds blocks 1..j whole
// and the head of j + 1, the new one the request and then blocks k.. to the last, one after
// the other. The blocks j + 1 .. k - 1 and the head of k were written to the old connection
// but never acknowledged: that is the count of bytes not delivered, to within the head of k.
void ExpectTheLossCounted(CFakeTavelo& tavelo, CPeerLink& link) {
  const NumberedStream old = ReadNumbers(tavelo.Bytes(0));
  EXPECT_EQ(RunFault(old.numbers, 1), "") << "old connection";
  const std::uint32_t lastOld = old.numbers.empty() ? 0 : old.numbers.back();
  ASSERT_TRUE(tavelo.WaitForBytes(1, 2 * kRequest.size()));
  std::uint32_t firstNew = 0;
  ASSERT_TRUE(tavelo.WaitForBytes(1, kRequest.size() + kNumberedBlockSize));
  firstNew = ReadNumbers(tavelo.Bytes(1)).numbers.front();
  ASSERT_GT(firstNew, lastOld) << "the new connection repeats a block the old one delivered";
  const std::size_t expectedNew = kRequest.size() + (kNumberedBlocks - firstNew + 1) * kNumberedBlockSize;
  ASSERT_TRUE(tavelo.WaitForBytes(1, expectedNew));
  const NumberedStream fresh = ReadNumbers(tavelo.Bytes(1));
  EXPECT_EQ(RunFault(fresh.numbers, firstNew), "") << "new connection";
  EXPECT_EQ(fresh.numbers.size(), kNumberedBlocks - firstNew + 1);

  const UndeliveredBytes undelivered = link.Undelivered();
  EXPECT_EQ(undelivered.atLastLoss, undelivered.total);
  const long long wholeBlocksLost = static_cast<long long>(firstNew - 1 - lastOld) * kNumberedBlockSize;
  const long long head = static_cast<long long>(undelivered.atLastLoss) + static_cast<long long>(old.tail) -
                         wholeBlocksLost;
  EXPECT_GT(undelivered.atLastLoss, 0u);
  EXPECT_GE(head, 0) << undelivered.atLastLoss << " bytes counted, " << wholeBlocksLost << " in whole blocks lost";
  EXPECT_LT(head, static_cast<long long>(kNumberedBlockSize))
      << undelivered.atLastLoss << " bytes counted, " << wholeBlocksLost << " in whole blocks lost";
}

// Tavelo's readers, each against a send buffer kept full: one that reads little but steadily
// keeps its connection however long the wait for room lasts; one whose reads never open the
// window again (a byte at a time, seconds apart) takes nothing as far as the sender can tell,
// and is lost after the progress timeout. The loss is a reset: the reader, once it catches up,
// gets ECONNRESET, and the blocks behind it come on the next connection.
struct ReaderCase {
  const char* name;
  std::size_t chunk;
  std::chrono::milliseconds gap;
  std::chrono::milliseconds progressTimeout;
  bool lost;
};

TEST_F(PeerLinkTest, ASlowReaderKeepsItsConnectionAndOneThatTakesNothingIsReset) {
  const ReaderCase cases[] = {
      {"KiBEveryQuarterSecond", 1024, 250ms, 4s, false},
      {"ByteEveryFourSeconds", 1, 4000ms, 1s, true},
  };
  for (const ReaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    m_reporter.Clear();
    // A small receive buffer: its window reopens in steps that a slow reader makes often.
    CFakeTavelo tavelo(0, CFakeTavelo::Mode::kRead, 4096);
    tavelo.SetReadPace(c.chunk, c.gap);
    CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause(), c.progressTimeout);
    link.ConnectToPeer();
    auto sending = SendNumberedBlocks(link);
    if (c.lost) {
      ASSERT_TRUE(m_reporter.WaitFor(kLost));
    } else {
      // Far longer than the progress timeout at this pace, with the sender waiting for room
      // all along.
      const std::size_t slowBytes = 6 * c.chunk * static_cast<std::size_t>(c.progressTimeout / c.gap) / 4;
      ASSERT_TRUE(tavelo.WaitForBytes(0, slowBytes));
      EXPECT_EQ(sending.wait_for(0s), std::future_status::timeout) << "the sender never had to wait";
      EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});
    }
    tavelo.SetReadPace(0, 0ms);
    ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
    if (c.lost) {
      ASSERT_TRUE(tavelo.WaitForEnd(0));
      EXPECT_EQ(tavelo.EndError(0), ECONNRESET);
      ExpectTheLossCounted(tavelo, link);
      EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend}));
    } else {
      ASSERT_TRUE(tavelo.WaitForBytes(0, kRequest.size() + kNumberedBlocks * kNumberedBlockSize));
      const NumberedStream all = ReadNumbers(tavelo.Bytes(0));
      EXPECT_EQ(all.numbers.size(), kNumberedBlocks);
      EXPECT_EQ(RunFault(all.numbers, 1), "");
      EXPECT_EQ(tavelo.Connections(), 1u);
      EXPECT_EQ(link.Undelivered().total, 0u);
      EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});
    }
  }
}

// A Tavelo that stalls on a connection and serves the next while the old one could still
// deliver: after the loss nothing more of the old connection arrives (the reset threw away what
// the proxy still held for it), so no older block reaches Tavelo after a newer one.
TEST_F(PeerLinkTest, NoOlderBlockArrivesAfterTheNewConnectionsBlocks) {
  CFakeTavelo tavelo(0, CFakeTavelo::Mode::kStallFirst);
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause(), 500ms);
  link.ConnectToPeer();
  auto sending = SendNumberedBlocks(link);
  ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
  ASSERT_TRUE(tavelo.WaitForEnd(0));
  EXPECT_EQ(tavelo.EndError(0), ECONNRESET);
  EXPECT_EQ(tavelo.LateBytes(0), 0u);
  ExpectTheLossCounted(tavelo, link);
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{Connected(0), kLost, kUnableToSend}));
}

// Shutdown's interrupt, from another thread, wakes a send that waits on a Tavelo that
// stopped reading long before the send-progress timeout would, and nothing is reported.
TEST_F(PeerLinkTest, InterruptWakesASendBlockedOnAPeerThatStoppedReading) {
  CFakeTavelo tavelo(0, CFakeTavelo::Mode::kHold);
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause(), std::chrono::hours(1));
  link.ConnectToPeer();
  const Bytes huge = MakeBlock(0x8309, kHugeBlockSize);
  auto sending = std::async(std::launch::async, [&] { return Send(link, huge); });
  WaitUntilSendIsUnderWay(tavelo);
  std::thread([&] { link.Interrupt(); }).join();
  ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(sending.get());
  EXPECT_FALSE(Send(link, MakeBlock(0x6123, 8)));
  EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});
  EXPECT_EQ(tavelo.Connections(), 1u);
}

// A send blocked against a Tavelo that stopped reading must not hold shutdown up: Close
// wakes it, and the link sends nothing more.
TEST_F(PeerLinkTest, CloseWakesASendBlockedOnAPeerThatStoppedReading) {
  CFakeTavelo tavelo(0, CFakeTavelo::Mode::kHold);
  CPeerLink link(m_reporter, "127.0.0.1", tavelo.Port(), m_station, RecordingPause());
  link.ConnectToPeer();
  const Bytes huge = MakeBlock(0x8309, 32u << 20);
  std::promise<bool> result;
  std::thread sender([&] { result.set_value(Send(link, huge)); });
  auto sending = result.get_future();
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (tavelo.Unread() < (1u << 16) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_GE(tavelo.Unread(), 1u << 16) << "the large send never got under way";

  // Close waits for the send to give m_sendLock up, so it returns only once the send ended.
  test_support::FinishesWithin("CPeerLink::Close with a send blocked", [&] { link.Close(); });
  sender.join();
  EXPECT_FALSE(sending.get());
  EXPECT_FALSE(Send(link, MakeBlock(0x6123, 8)));
  EXPECT_EQ(m_reporter.Lines(), std::vector<ReportLine>{Connected(0)});
}

// Shutdown during the attempts: the pause ends the run, and no further attempt is made.
TEST_F(PeerLinkTest, InterruptDuringThePausesEndsTheAttempts) {
  const std::uint16_t port = test_support::PickFreeLoopbackPort();
  std::unique_ptr<CFakeTavelo> tavelo;
  CPeerLink link(m_reporter, "127.0.0.1", port, m_station, RecordingPause());
  m_onPause = [&](std::size_t) {
    tavelo = std::make_unique<CFakeTavelo>(port);
    link.Interrupt();
  };
  link.ConnectToPeer();
  EXPECT_EQ(m_pauses, std::vector<std::chrono::milliseconds>{kConnectAttemptPause});
  EXPECT_TRUE(m_reporter.Lines().empty());
  ASSERT_NE(tavelo, nullptr);
  EXPECT_TRUE(ProbeIsFirstConnection(*tavelo));
}

}  // namespace
