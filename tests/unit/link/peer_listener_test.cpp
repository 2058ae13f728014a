// The inbound listener over real loopback connections: what it accepts, what it reports for
// each connection and each receive, how it hands messages on, and how Stop ends it
// wherever the thread blocks.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/peer_listener.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/recording_reporter.h"
#include "tests/support/deadline.h"
#include "tests/support/finishes_within.h"
#include "tests/support/tavelo_frames.h"
#include "wire/byte_order.h"
#include "wire/message_header.h"

namespace {

using test_support::MakeBlock;
using Bytes = std::vector<std::uint8_t>;

const ReportLine kAccepted{"Accepted Client Connection", 1};
const ReportLine kClosed{"Client either closed or crashed, back to awaiting for connection", 1};

ReportLine Received(int count) { return {"Received " + std::to_string(count) + " bytes from Tavelo\n", 1}; }

struct Handled {
  std::uint16_t id = 0;
  Bytes bytes;
};

// The handler's side: every message with its bytes, in the order handed on.
class CHandledMessages {
 public:
  PeerMessageHandler Handler() {
    return [this](std::uint16_t id, const std::uint8_t* message, std::size_t byteCount) {
      if (id == m_throwingId) throw std::runtime_error("handler failed");
      {
        std::lock_guard lock(m_lock);
        m_messages.push_back({id, Bytes(message, message + byteCount)});
      }
      m_changed.notify_all();
    };
  }

  bool WaitFor(std::size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_messages.size() >= count; });
  }

  std::vector<Handled> Messages() {
    std::lock_guard lock(m_lock);
    return m_messages;
  }

  std::vector<std::uint16_t> Ids() {
    std::lock_guard lock(m_lock);
    std::vector<std::uint16_t> ids;
    for (const Handled& m : m_messages) ids.push_back(m.id);
    return ids;
  }

  // Set before the listener starts.
  void ThrowOn(std::uint16_t id) { m_throwingId = id; }

 private:
  std::uint16_t m_throwingId = 0;
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<Handled> m_messages;
};

// Tavelo's side of the inbound connection.
class CClient {
 public:
  explicit CClient(std::uint16_t port) {
    EXPECT_TRUE(SocketConnect(m_socket, {kIpv4Loopback, port})) << "cannot connect to the listener";
  }
  void Write(const Bytes& bytes) { EXPECT_TRUE(SocketSendAll(m_socket, bytes.data(), bytes.size())); }
  void Close() { m_socket.Close(); }
  // Closes with a reset instead of an orderly end, as a crashed Tavelo's system would.
  void Reset() {
    const linger abort{1, 0};
    EXPECT_EQ(::setsockopt(m_socket.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    m_socket.Close();
  }
  // What the listener's side does to the connection: 0 once it has closed it.
  std::ptrdiff_t ReceiveOne() {
    std::uint8_t byte = 0;
    return SocketReceive(m_socket, &byte, 1);
  }
  std::optional<Ipv4Endpoint> Local() const { return SocketLocalEndpoint(m_socket); }
  std::optional<Ipv4Endpoint> Peer() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getpeername(m_socket.Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) return std::nullopt;
    return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
  }

 private:
  CSocket m_socket = CreateTcpSocket();
};

class PeerListenerTest : public testing::Test {
 protected:
  void OpenAndStart() {
    ASSERT_TRUE(m_listener.Open());
    ASSERT_TRUE(m_listener.Start());
    m_port = m_listener.BoundPort();
    ASSERT_NE(m_port, 0);
  }

  CRecordingReporter m_reporter;
  CHandledMessages m_handled;
  CPeerListener m_listener{m_reporter, "127.0.0.1", 0, m_handled.Handler()};
  std::uint16_t m_port = 0;
};

TEST_F(PeerListenerTest, ServesTwoMessagesOfOneReceiveThenTheNextClient) {
  OpenAndStart();
  const Bytes first = MakeBlock(0x6101, 6, 0x5A);
  const Bytes second = MakeBlock(0x6301, 24);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());

  for (int client = 1; client <= 2; ++client) {
    CClient tavelo(m_port);
    ASSERT_TRUE(m_reporter.WaitFor(kAccepted, client));
    tavelo.Write(both);
    ASSERT_TRUE(m_handled.WaitFor(2 * client));
    tavelo.Close();
    ASSERT_TRUE(m_reporter.WaitFor(kClosed, client));
  }

  const std::vector<ReportLine> oneConnection = {kAccepted, Received(30), kClosed};
  std::vector<ReportLine> expected = oneConnection;
  expected.insert(expected.end(), oneConnection.begin(), oneConnection.end());
  EXPECT_EQ(m_reporter.Lines(), expected);
  const auto messages = m_handled.Messages();
  ASSERT_EQ(messages.size(), 4u);
  for (std::size_t i = 0; i < messages.size(); i += 2) {
    EXPECT_EQ(messages[i].bytes, first);
    EXPECT_EQ(messages[i + 1].bytes, second);
  }
}

TEST_F(PeerListenerTest, AcceptsOnTheLoopbackAddress) {
  OpenAndStart();
  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  const auto peer = tavelo.Peer();
  ASSERT_TRUE(peer.has_value());
  EXPECT_EQ(*peer, (Ipv4Endpoint{kIpv4Loopback, m_port}));
}

// The keepalive settings of this process's socket whose ends are local and peer: the
// listener's accepted connection, looked at from the outside.
std::optional<TcpKeepalive> KeepaliveOfConnection(const Ipv4Endpoint& local, const Ipv4Endpoint& peer) {
  const auto endpoint = [](int fd, auto get) -> std::optional<Ipv4Endpoint> {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (get(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0 || address.sin_family != AF_INET) {
      return std::nullopt;
    }
    return Ipv4Endpoint{ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
  };
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (const std::exception&) {
      continue;
    }
    if (endpoint(fd, ::getsockname) == local && endpoint(fd, ::getpeername) == peer) {
      CSocket borrowed(fd);
      auto keepalive = SocketKeepalive(borrowed);
      borrowed.Release();
      return keepalive;
    }
  }
  ADD_FAILURE() << "no socket of this process has the accepted connection's ends";
  return std::nullopt;
}

// A Tavelo that vanishes without a close must not hold the listener for good: the accepted
// connection probes it, and a dead one is found within about 30 s.
TEST_F(PeerListenerTest, AcceptedConnectionsUseKeepalive) {
  OpenAndStart();
  for (int client = 1; client <= 2; ++client) {
    CClient tavelo(m_port);
    ASSERT_TRUE(m_reporter.WaitFor(kAccepted, client));
    const auto local = tavelo.Local();
    ASSERT_TRUE(local.has_value());
    const auto keepalive = KeepaliveOfConnection({kIpv4Loopback, m_port}, *local);
    ASSERT_TRUE(keepalive.has_value()) << "keepalive is off on the accepted connection";
    EXPECT_EQ(keepalive->idle, std::chrono::seconds(10));
    EXPECT_EQ(keepalive->interval, std::chrono::seconds(4));
    EXPECT_EQ(keepalive->count, 5);
    EXPECT_LE(keepalive->idle + keepalive->count * keepalive->interval, std::chrono::seconds(30));
    tavelo.Close();
    ASSERT_TRUE(m_reporter.WaitFor(kClosed, client));
  }
}

// Each receive is reported on its own line, and a message cut by the receives reaches the
// handler once, whole.
TEST_F(PeerListenerTest, ReportsEveryReceiveAndJoinsAMessageCutAcrossThem) {
  OpenAndStart();
  Bytes message = MakeBlock(0x6130, 100);
  for (std::size_t i = 4; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i);
  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  // Each write waits for the report of the one before, so that each is a receive of its own.
  const std::vector<std::pair<std::size_t, std::size_t>> writes = {{0, 2}, {2, 30}, {30, 100}};
  for (const auto& [from, to] : writes) {
    tavelo.Write(Bytes(message.begin() + from, message.begin() + to));
    ASSERT_TRUE(m_reporter.WaitFor(Received(static_cast<int>(to - from))));
  }
  ASSERT_TRUE(m_handled.WaitFor(1));
  tavelo.Close();
  ASSERT_TRUE(m_reporter.WaitFor(kClosed));

  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kAccepted, Received(2), Received(28), Received(70), kClosed}));
  const auto messages = m_handled.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].bytes, message);
}

TEST_F(PeerListenerTest, LargestMessageReachesTheHandlerWhole) {
  OpenAndStart();
  Bytes message = MakeBlock(0x8309, kMaxMessageSize);
  for (std::size_t i = 4; i < message.size(); ++i) message[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes after = MakeBlock(0x6122, 4);
  Bytes stream = message;
  stream.insert(stream.end(), after.begin(), after.end());

  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  tavelo.Write(stream);
  ASSERT_TRUE(m_handled.WaitFor(2));
  tavelo.Close();
  ASSERT_TRUE(m_reporter.WaitFor(kClosed));

  const auto messages = m_handled.Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].bytes, message);
  EXPECT_EQ(messages[1].bytes, after);
  // However the stream fell into receives, each was reported and none exceeded the buffer.
  std::size_t reported = 0;
  for (const ReportLine& line : m_reporter.Lines()) {
    int count = 0;
    if (std::sscanf(line.text.c_str(), "Received %d bytes from Tavelo", &count) == 1) {
      EXPECT_LE(count, static_cast<int>(kReceiveBufferSize));
      reported += static_cast<std::size_t>(count);
    }
  }
  EXPECT_EQ(reported, stream.size());
}

TEST_F(PeerListenerTest, ConnectionClosedMidMessageDropsItThenAwaitsTheNext) {
  OpenAndStart();
  const Bytes message = MakeBlock(0x6125, 100, 0x33);
  {
    CClient tavelo(m_port);
    ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
    tavelo.Write(Bytes(message.begin(), message.begin() + 14));
    ASSERT_TRUE(m_reporter.WaitFor(Received(14)));
  }
  ASSERT_TRUE(m_reporter.WaitFor(kClosed));
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kAccepted, Received(14),
                                                         {"Dropped incomplete Tavelo message 6125: 14 of 100 bytes", 0},
                                                         kClosed}));

  // The next connection starts with a header of its own, not with the dropped rest.
  CClient next(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted, 2));
  next.Write(MakeBlock(0x6122, 4));
  ASSERT_TRUE(m_handled.WaitFor(1));
  EXPECT_EQ(m_handled.Ids(), std::vector<std::uint16_t>{0x6122});
}

// Garbage from many connections in a row, half of them ended by a reset, some mid-message:
// every message handed on is whole (its byte count is its own length, at least a header),
// each connection gets its close line, and a well-formed message after all that still
// arrives.
TEST_F(PeerListenerTest, GarbageAndResetsOnManyConnectionsLeaveItServing) {
  OpenAndStart();
  std::mt19937 random(20261222);
  constexpr int kConnections = 40;
  for (int n = 1; n <= kConnections; ++n) {
    CClient tavelo(m_port);
    ASSERT_TRUE(m_reporter.WaitFor(kAccepted, static_cast<std::size_t>(n)));
    const int writes = 1 + static_cast<int>(random() % 4);
    for (int w = 0; w < writes; ++w) {
      Bytes garbage(1 + random() % 3000);
      for (std::uint8_t& byte : garbage) byte = static_cast<std::uint8_t>(random());
      tavelo.Write(garbage);
    }
    if (n % 2 == 0) {
      tavelo.Reset();
    } else {
      tavelo.Close();
    }
    ASSERT_TRUE(m_reporter.WaitFor(kClosed, static_cast<std::size_t>(n)));
  }

  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted, kConnections + 1));
  const Bytes last = MakeBlock(0x6122, 4);
  const std::size_t before = m_handled.Messages().size();
  tavelo.Write(last);
  ASSERT_TRUE(m_handled.WaitFor(before + 1));

  const std::vector<Handled> messages = m_handled.Messages();
  for (const Handled& m : messages) {
    ASSERT_GE(m.bytes.size(), kMessageHeaderSize);
    EXPECT_EQ(m.bytes.size(), LoadU16(m.bytes.data() + kMessageLengthOffset));
    EXPECT_EQ(m.id, LoadU16(m.bytes.data()));
  }
  EXPECT_EQ(messages.back().bytes, last);
}

TEST_F(PeerListenerTest, LengthBelowFourDropsTheRestAndTheNextReceiveStartsAfresh) {
  OpenAndStart();
  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  Bytes bad = MakeBlock(0x6101, 6);
  const Bytes invalid = {0x01, 0x61, 0x02, 0x00, 0x55, 0x55, 0x55, 0x55};
  bad.insert(bad.end(), invalid.begin(), invalid.end());
  tavelo.Write(bad);
  ASSERT_TRUE(m_reporter.WaitFor({"Dropped 8 bytes from Tavelo: invalid message length 2", 0}));
  tavelo.Write(MakeBlock(0x6122, 4));
  ASSERT_TRUE(m_handled.WaitFor(2));
  EXPECT_EQ(m_handled.Ids(), (std::vector<std::uint16_t>{0x6101, 0x6122}));
}

// A handler that fails on one message must not end the inbound side.
TEST_F(PeerListenerTest, HandlerFailureLeavesTheConnectionServed) {
  m_handled.ThrowOn(0x6666);
  OpenAndStart();
  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  tavelo.Write(MakeBlock(0x6666, 4));
  ASSERT_TRUE(m_reporter.WaitFor(Received(4)));
  tavelo.Write(MakeBlock(0x6122, 4));
  ASSERT_TRUE(m_handled.WaitFor(1));
  EXPECT_EQ(m_handled.Ids(), std::vector<std::uint16_t>{0x6122});
}

// One connection at a time: a second one waits in the backlog, unread, until the first ends.
TEST_F(PeerListenerTest, SecondClientIsServedOnlyAfterTheFirstCloses) {
  OpenAndStart();
  CClient first(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  CClient second(m_port);
  second.Write(MakeBlock(0x6202, 4));
  first.Write(MakeBlock(0x6201, 4));
  ASSERT_TRUE(m_handled.WaitFor(1));
  EXPECT_EQ(m_handled.Ids(), std::vector<std::uint16_t>{0x6201});
  first.Close();
  ASSERT_TRUE(m_handled.WaitFor(2));
  EXPECT_EQ(m_handled.Ids(), (std::vector<std::uint16_t>{0x6201, 0x6202}));
  EXPECT_TRUE(m_reporter.WaitFor(kAccepted, 2));
}

// Stop must end the thread wherever it blocks.
void StopWithinDeadline(CPeerListener& listener) {
  test_support::FinishesWithin("CPeerListener::Stop", [&] { listener.Stop(); });
}

TEST_F(PeerListenerTest, StopWhileBlockedInAccept) {
  OpenAndStart();
  StopWithinDeadline(m_listener);
  EXPECT_FALSE(test_support::LoopbackPortAccepts(m_port));
  EXPECT_TRUE(m_reporter.Lines().empty());
  m_listener.Stop();  // idempotent
}

TEST_F(PeerListenerTest, StopWhileBlockedInReceiveClosesTheConnectionWithoutAReport) {
  OpenAndStart();
  CClient tavelo(m_port);
  ASSERT_TRUE(m_reporter.WaitFor(kAccepted));
  tavelo.Write(MakeBlock(0x6122, 4));
  ASSERT_TRUE(m_handled.WaitFor(1));
  StopWithinDeadline(m_listener);
  EXPECT_EQ(tavelo.ReceiveOne(), 0);
  EXPECT_EQ(m_reporter.Lines(), (std::vector<ReportLine>{kAccepted, Received(4)}));
}

TEST_F(PeerListenerTest, StopBeforeStartAndOnAListenerNeverOpened) {
  CRecordingReporter reporter;
  CPeerListener never(reporter, "127.0.0.1", 0, {});
  never.Stop();
  EXPECT_EQ(never.BoundPort(), 0);

  ASSERT_TRUE(m_listener.Open());
  const std::uint16_t port = m_listener.BoundPort();
  m_listener.Stop();
  EXPECT_FALSE(test_support::LoopbackPortAccepts(port));
  EXPECT_TRUE(reporter.Lines().empty());
}

// The port held by another listener, or by a socket bound without address reuse.
struct BusyPortCase {
  const char* name;
  bool otherListens;
};

void PrintTo(const BusyPortCase& c, std::ostream* out) { *out << c.name; }

class PeerListenerBusyPortTest : public testing::TestWithParam<BusyPortCase> {};

TEST_P(PeerListenerBusyPortTest, OpenReportsTheFailedBindAndNoThreadRuns) {
  CSocket other = CreateTcpSocket();
  if (GetParam().otherListens) {
    ASSERT_TRUE(SocketBindListener(other, {kIpv4Loopback, 0}));
    ASSERT_TRUE(SocketListen(other, 1));
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kIpv4Loopback);
    ASSERT_EQ(::bind(other.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  const std::uint16_t port = SocketLocalEndpoint(other).value_or(Ipv4Endpoint{}).port;
  ASSERT_NE(port, 0);

  CRecordingReporter reporter;
  CPeerListener listener(reporter, "127.0.0.1", port, {});
  EXPECT_FALSE(listener.Open());
  EXPECT_EQ(reporter.Lines(), (std::vector<ReportLine>{{"receive socket - failed to bind to socket", 0}}));
  EXPECT_EQ(listener.BoundPort(), 0);
  // Without a listening socket there is nothing to run; the inbound side stays closed.
  EXPECT_TRUE(listener.Start());
  listener.Stop();
  EXPECT_EQ(reporter.Lines(), (std::vector<ReportLine>{{"receive socket - failed to bind to socket", 0}}));
}

INSTANTIATE_TEST_SUITE_P(Holders, PeerListenerBusyPortTest,
                         testing::Values(BusyPortCase{"AnotherListener", true}, BusyPortCase{"ABoundSocket", false}),
                         [](const testing::TestParamInfo<BusyPortCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// What the listener hands on, with its calls of the drained handler in their place.
class CHandledWithDrains {
 public:
  PeerMessageHandler Handler() {
    return [this](std::uint16_t id, const std::uint8_t*, std::size_t) { Note("message " + std::to_string(id)); };
  }
  CPeerListener::DrainedHandler Drained() {
    return [this] { Note("drained"); };
  }
  bool WaitFor(std::size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_events.size() >= count; });
  }
  std::vector<std::string> Events() {
    std::lock_guard lock(m_lock);
    return m_events;
  }

 private:
  void Note(std::string event) {
    {
      std::lock_guard lock(m_lock);
      m_events.push_back(std::move(event));
    }
    m_changed.notify_all();
  }
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::vector<std::string> m_events;
};

TEST(PeerListenerDrainedTest, CalledAfterTheMessagesOfAReceiveThatLeftNothingWaiting) {
  CRecordingReporter reporter;
  CHandledWithDrains handled;
  CPeerListener listener(reporter, "127.0.0.1", 0, handled.Handler(), {}, handled.Drained());
  ASSERT_TRUE(listener.Open());
  ASSERT_TRUE(listener.Start());
  CClient tavelo(listener.BoundPort());
  ASSERT_TRUE(reporter.WaitFor(kAccepted));

  Bytes two = MakeBlock(0x6101, 6);
  const Bytes second = MakeBlock(0x6301, 24);
  two.insert(two.end(), second.begin(), second.end());
  const Bytes cut = MakeBlock(0x6130, 10);
  // Each write waits for the drain of the one before, so that each is a receive of its own.
  tavelo.Write(two);
  ASSERT_TRUE(handled.WaitFor(3));
  tavelo.Write(Bytes(cut.begin(), cut.begin() + 3));  // no whole message yet
  ASSERT_TRUE(handled.WaitFor(4));
  tavelo.Write(Bytes(cut.begin() + 3, cut.end()));
  ASSERT_TRUE(handled.WaitFor(6));
  tavelo.Close();
  ASSERT_TRUE(reporter.WaitFor(kClosed));
  listener.Stop();

  EXPECT_EQ(handled.Events(), (std::vector<std::string>{"message 24833", "message 25345", "drained", "drained",
                                                          "message 24880", "drained"}));
}

}  // namespace
