#include <fcntl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "platform/net/peer_events.h"
#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "platform/net/winsock.h"
#include "tests/support/deadline.h"

namespace {

using namespace std::chrono_literals;


// A listener on 127.0.0.1 at a port the system picks.
struct Listener {
  CSocket socket = CreateTcpSocket();
  std::uint16_t port = 0;

  explicit Listener(int backlog = SOMAXCONN) {
    EXPECT_TRUE(SocketBindListener(socket, {kIpv4Loopback, 0}));
    EXPECT_TRUE(SocketListen(socket, backlog));
    port = SocketLocalEndpoint(socket).value_or(Ipv4Endpoint{}).port;
  }
};

// A port that refuses connections: bound, so nobody else takes it, but not listening.
struct RefusingPort {
  CSocket socket = CreateTcpSocket();
  std::uint16_t port = 0;

  RefusingPort() {
    EXPECT_TRUE(SocketBindListener(socket, {kIpv4Loopback, 0}));
    port = SocketLocalEndpoint(socket).value_or(Ipv4Endpoint{}).port;
  }
};

bool IsOpenDescriptor(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(SocketOwnerTest, ClosesItsDescriptorOnceAndMovesOwnership) {
  CSocket first = CreateTcpSocket();
  ASSERT_TRUE(first.Valid());
  const int fd = first.Fd();
  CSocket second = std::move(first);
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(second.Fd(), fd);
  EXPECT_TRUE(IsOpenDescriptor(fd));

  CSocket third = CreateTcpSocket();
  const int thirdFd = third.Fd();
  third = std::move(second);  // the descriptor that third held is closed
  EXPECT_FALSE(IsOpenDescriptor(thirdFd));
  EXPECT_EQ(third.Fd(), fd);
  third.Close();
  EXPECT_FALSE(third.Valid());
  EXPECT_FALSE(IsOpenDescriptor(fd));
}

TEST(WinsockTest, StartAndCleanupSucceed) {
  WSADATA data;
  EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
  EXPECT_EQ(data.wVersion, 0x0202);
  EXPECT_EQ(WSACleanup(), 0);
}

TEST(ConnectTest, RefusedLoopbackConnectFails) {
  RefusingPort refusing;
  CSocket socket = CreateTcpSocket();
  int error = 0;
  EXPECT_FALSE(SocketConnect(socket, {kIpv4Loopback, refusing.port}, 3s, &error));
  EXPECT_EQ(error, ECONNREFUSED);
}

TEST(ConnectTest, UnreachableAllOnesAddressFails) {
  CSocket socket = CreateTcpSocket();
  int error = 0;
  EXPECT_FALSE(SocketConnect(socket, {kIpv4None, 3940}, 3s, &error));
  EXPECT_NE(error, 0);
}

TEST(ConnectTest, AttemptThatGetsNoAnswerEndsWithTimeout) {
  // A listener that never accepts, with the smallest backlog: once its queue is full the
  // system drops further connection requests unanswered.
  Listener full(0);
  std::vector<CSocket> queued;
  int error = 0;
  for (int i = 0; i < 16 && error != ETIMEDOUT; ++i) {
    CSocket socket = CreateTcpSocket();
    if (SocketConnect(socket, {kIpv4Loopback, full.port}, 300ms, &error)) queued.push_back(std::move(socket));
  }
  EXPECT_EQ(error, ETIMEDOUT);
}

TEST(ConnectTest, ConnectedSocketCarriesBytesBothWays) {
  Listener listener;
  CSocket client = CreateTcpSocket();
  ASSERT_TRUE(SocketConnect(client, {kIpv4Loopback, listener.port}));
  Ipv4Endpoint peer;
  CSocket server = SocketAccept(listener.socket, &peer);
  ASSERT_TRUE(server.Valid());
  EXPECT_EQ(peer.address, kIpv4Loopback);
  EXPECT_EQ(peer, SocketLocalEndpoint(client).value_or(Ipv4Endpoint{}));

  const std::uint8_t hello[] = {0x03, 0x91, 0x14, 0x00};
  ASSERT_TRUE(SocketSendAll(client, hello, sizeof hello));
  std::uint8_t received[16] = {};
  EXPECT_EQ(SocketReceive(server, received, sizeof received), 4);
  EXPECT_EQ(std::vector<std::uint8_t>(received, received + 4), std::vector<std::uint8_t>(hello, hello + 4));

  // The socket is blocking again after the bounded connect.
  EXPECT_EQ(::fcntl(client.Fd(), F_GETFL) & O_NONBLOCK, 0);

  client.Close();
  EXPECT_EQ(SocketReceive(server, received, sizeof received), 0);
}

TEST(SendTest, PeerThatWentAwayGivesAnErrorNotSigpipe) {
  Listener listener;
  CSocket client = CreateTcpSocket();
  ASSERT_TRUE(SocketConnect(client, {kIpv4Loopback, listener.port}));
  SocketAccept(listener.socket).Close();

  const std::vector<std::uint8_t> block(4096, 0x5A);
  int error = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (SocketSendAll(client, block.data(), block.size(), &error) && std::chrono::steady_clock::now() < deadline) {
  }
  EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << error;
}

// A connected pair over loopback: the client's end and the listener's accepted end.
struct ConnectedPair {
  Listener listener;
  CSocket client = CreateTcpSocket();
  CSocket server;

  ConnectedPair() {
    EXPECT_TRUE(SocketConnect(client, {kIpv4Loopback, listener.port}));
    server = SocketAccept(listener.socket);
  }
};

// What the peer of a connection that it never writes to does, as the other end sees it.
struct PeerCase {
  const char* name;
  std::function<void(CSocket& peer)> act;
  PeerState state;
};

const PeerCase kPeerCases[] = {
    {"Quiet", [](CSocket&) {}, PeerState::kQuiet},
    {"Writes", [](CSocket& peer) { EXPECT_TRUE(SocketSendAll(peer, std::vector<std::uint8_t>{1, 2}.data(), 2)); },
     PeerState::kDataWaiting},
    {"Closes", [](CSocket& peer) { peer.Close(); }, PeerState::kClosed},
    {"ShutsItsWritingHalf", [](CSocket& peer) { ::shutdown(peer.Fd(), SHUT_WR); }, PeerState::kClosed},
    {"WritesThenCloses",
     [](CSocket& peer) {
       EXPECT_TRUE(SocketSendAll(peer, std::vector<std::uint8_t>{1, 2}.data(), 2));
       peer.Close();
     },
     PeerState::kClosed},
    {"Resets",
     [](CSocket& peer) {
       const linger abortive{1, 0};
       ::setsockopt(peer.Fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
       peer.Close();
     },
     PeerState::kReset},
};

TEST(PollPeerTest, TellsQuietDataCloseAndResetApartWithoutWaiting) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair;
    c.act(pair.server);
    // Loopback delivers at once; the bounded wait only keeps a slow machine from flaking.
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    PeerState state = SocketPollPeer(pair.client);
    while (state != c.state && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
      state = SocketPollPeer(pair.client);
    }
    EXPECT_EQ(state, c.state);
  }
}

TEST(PollPeerTest, DiscardedBytesLeaveTheConnectionQuiet) {
  ConnectedPair pair;
  const std::vector<std::uint8_t> bytes(10000, 0xEE);
  ASSERT_TRUE(SocketSendAll(pair.server, bytes.data(), bytes.size()));
  std::size_t dropped = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (dropped < bytes.size() && std::chrono::steady_clock::now() < deadline) {
    dropped += SocketDiscardWaiting(pair.client, bytes.size() - dropped);
  }
  EXPECT_EQ(dropped, bytes.size());
  EXPECT_EQ(SocketPollPeer(pair.client), PeerState::kQuiet);
}

// The watch is marked by whatever the peer does, and not by the acknowledgements of what
// this side sends; bytes read away leave it unmarked again.
TEST(PeerEventsTest, MarkedByWhatThePeerDoesAndNotByItsAcknowledgements) {
  for (const PeerCase& c : kPeerCases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair;
    const CPeerEvents events(pair.client);
    ASSERT_TRUE(events.Watching());
    EXPECT_FALSE(events.MayHaveNews());
    c.act(pair.server);
    const bool quiet = c.state == PeerState::kQuiet;
    if (quiet) {
      // Blocks that the peer reads and acknowledges.
      const std::vector<std::uint8_t> block(100000, 0x11);
      ASSERT_TRUE(SocketSendAll(pair.client, block.data(), block.size()));
      std::vector<std::uint8_t> buffer(block.size());
      std::size_t got = 0;
      while (got < block.size()) {
        const auto count = SocketReceive(pair.server, buffer.data(), buffer.size());
        ASSERT_GT(count, 0);
        got += static_cast<std::size_t>(count);
      }
      EXPECT_FALSE(events.MayHaveNews());
      continue;
    }
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (!events.MayHaveNews() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(events.MayHaveNews());
    if (c.state == PeerState::kDataWaiting) {
      EXPECT_EQ(SocketDiscardWaiting(pair.client, 100), 2u);
      EXPECT_FALSE(events.MayHaveNews()) << "bytes read away still mark the watch";
    }
  }
}

TEST(PeerEventsTest, WithoutAWatchEveryAnswerIsYes) {
  EXPECT_TRUE(CPeerEvents().MayHaveNews());
  EXPECT_TRUE(CPeerEvents(CSocket()).MayHaveNews());
}

TEST(SendWithProgressTest, LargeBlockToAReadingPeerArrivesWhole) {
  ConnectedPair pair;
  std::vector<std::uint8_t> block(8u << 20);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 31);
  auto received = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(65536);
    while (all.size() < block.size()) {
      const auto count = SocketReceive(pair.server, buffer.data(), buffer.size());
      if (count <= 0) break;
      all.insert(all.end(), buffer.begin(), buffer.begin() + count);
    }
    return all;
  });
  std::size_t sent = 0;
  EXPECT_TRUE(SocketSendAllWithProgress(pair.client, block.data(), block.size(), 5s, &sent));
  EXPECT_EQ(sent, block.size());
  ASSERT_EQ(received.wait_for(kDeadline), std::future_status::ready);
  EXPECT_TRUE(received.get() == block);
}

TEST(SendWithProgressTest, PeerThatStopsReadingGivesATimeoutWithPartOfTheBlockTaken) {
  ConnectedPair pair;
  const std::vector<std::uint8_t> block(32u << 20, 0x5A);
  std::size_t sent = 0;
  int error = 0;
  EXPECT_FALSE(SocketSendAllWithProgress(pair.client, block.data(), block.size(), 200ms, &sent, &error));
  EXPECT_EQ(error, ETIMEDOUT);
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, block.size());
}

TEST(SendWithProgressTest, ShutdownFromAnotherThreadEndsTheWait) {
  ConnectedPair pair;
  const std::vector<std::uint8_t> block(32u << 20, 0x5A);
  int error = 0;
  auto sending = std::async(std::launch::async, [&] {
    return SocketSendAllWithProgress(pair.client, block.data(), block.size(), std::chrono::hours(1), nullptr, &error);
  });
  // Shutdown may come before the send starts or while it waits; either way it must end.
  pair.client.Shutdown();
  ASSERT_EQ(sending.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(sending.get());
  EXPECT_EQ(error, EPIPE);
}

// What the peer has not acknowledged: everything sent to one that does not read beyond what
// its receive buffer takes, and nothing once it has read all.
TEST(UnacknowledgedTest, CountsWhatThePeerHasNotAcknowledged) {
  ConnectedPair pair;
  EXPECT_EQ(SocketUnacknowledged(pair.client), std::optional<std::size_t>(0));
  const std::vector<std::uint8_t> block(32u << 20, 0x5A);
  std::size_t sent = 0;
  EXPECT_FALSE(SocketSendAllWithProgress(pair.client, block.data(), block.size(), 200ms, &sent));
  const auto queued = SocketUnacknowledged(pair.client);
  ASSERT_TRUE(queued.has_value());
  EXPECT_GT(*queued, 0u);
  EXPECT_LE(*queued, sent);

  std::vector<std::uint8_t> buffer(65536);
  std::size_t got = 0;
  while (got < sent) {
    const auto count = SocketReceive(pair.server, buffer.data(), buffer.size());
    ASSERT_GT(count, 0);
    got += static_cast<std::size_t>(count);
  }
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (SocketUnacknowledged(pair.client) != std::optional<std::size_t>(0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(SocketUnacknowledged(pair.client), std::optional<std::size_t>(0));
}

// A peer that reads little but steadily opens its window again and again: the wait for room
// counts that as progress and never times out, though the socket stays unwritable throughout.
TEST(SendWithProgressTest, APeerThatKeepsReadingSlowlyIsNeverCutOff) {
  Listener listener;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(listener.socket.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small), 0);
  CSocket client = CreateTcpSocket();
  ASSERT_TRUE(SocketConnect(client, {kIpv4Loopback, listener.port}));
  CSocket server = SocketAccept(listener.socket);
  const std::vector<std::uint8_t> block(8u << 20, 0x5A);
  auto received = std::async(std::launch::async, [&] {
    std::vector<std::uint8_t> buffer(65536);
    std::size_t got = 0;
    while (got < block.size()) {
      // 4 KiB/s for the first 24 KiB (six seconds, far beyond the timeout), then all at once.
      const bool slow = got < 24 * 1024;
      const auto count = SocketReceive(server, buffer.data(), slow ? 1024 : buffer.size());
      if (count <= 0) break;
      got += static_cast<std::size_t>(count);
      if (slow) std::this_thread::sleep_for(250ms);  // the reader's pace, not a wait for an event
    }
    return got;
  });
  std::size_t sent = 0;
  int error = 0;
  const bool delivered = SocketSendAllWithProgress(client, block.data(), block.size(), 4s, &sent, &error);
  EXPECT_TRUE(delivered) << "errno " << error << " after " << sent << " bytes";
  if (!delivered) server.Shutdown();  // the reader would wait for the rest for good
  ASSERT_EQ(received.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(received.get(), block.size());
}

struct EndingCase {
  const char* name;
  std::function<void(CSocket&)> end;
  int receiveError;  // what the peer's receive gives once it has read what it holds
};

// An abort is a reset: whatever was still queued is thrown away and the peer's receive fails
// with ECONNRESET; a close is an orderly end of the stream.
TEST(AbortTest, TheEndThePeerSees) {
  const EndingCase cases[] = {
      {"Abort", [](CSocket& socket) { socket.Abort(); }, ECONNRESET},
      {"Close", [](CSocket& socket) { socket.Close(); }, 0},
  };
  for (const EndingCase& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectedPair pair;
    const std::vector<std::uint8_t> block(1000, 0x11);
    ASSERT_TRUE(SocketSendAll(pair.client, block.data(), block.size()));
    c.end(pair.client);
    EXPECT_FALSE(pair.client.Valid());
    std::vector<std::uint8_t> buffer(4096);
    std::ptrdiff_t count = 0;
    int error = 0;
    std::size_t got = 0;
    while ((count = SocketReceive(pair.server, buffer.data(), buffer.size(), &error)) > 0) got += count;
    EXPECT_EQ(got, block.size()) << "what the peer's kernel had taken stays readable";
    EXPECT_EQ(count, c.receiveError == 0 ? 0 : -1);
    EXPECT_EQ(error, c.receiveError);
  }
}

// Bytes behind which the peer closed: the discard reads them all away and tells the end.
TEST(PollPeerTest, DiscardTellsTheEndBehindTheBytes) {
  ConnectedPair pair;
  const std::vector<std::uint8_t> bytes(300000, 0xEE);
  ASSERT_TRUE(SocketSendAll(pair.server, bytes.data(), bytes.size()));
  pair.server.Close();
  bool ended = false;
  std::size_t dropped = 0;
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    dropped += SocketDiscardWaiting(pair.client, std::size_t{16} << 20, &ended);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(dropped, bytes.size());
}

TEST(KeepaliveTest, SetsTheProbeTimesAndCountOnAConnection) {
  ConnectedPair pair;
  EXPECT_FALSE(SocketKeepalive(pair.server).has_value());
  const TcpKeepalive wanted{10s, 4s, 5};
  ASSERT_TRUE(SocketSetKeepalive(pair.server, wanted));
  const auto inForce = SocketKeepalive(pair.server);
  ASSERT_TRUE(inForce.has_value());
  EXPECT_EQ(inForce->idle, wanted.idle);
  EXPECT_EQ(inForce->interval, wanted.interval);
  EXPECT_EQ(inForce->count, wanted.count);
}

TEST(ShutdownTest, WakesAThreadBlockedInAccept) {
  Listener listener;
  auto accepted = std::async(std::launch::async, [&] { return SocketAccept(listener.socket).Valid(); });
  // Shutdown may come before or after the thread blocks; either way accept must return.
  listener.socket.Shutdown();
  ASSERT_EQ(accepted.wait_for(kDeadline), std::future_status::ready);
  EXPECT_FALSE(accepted.get());
}

TEST(ShutdownTest, WakesAThreadBlockedInReceive) {
  Listener listener;
  CSocket client = CreateTcpSocket();
  ASSERT_TRUE(SocketConnect(client, {kIpv4Loopback, listener.port}));
  CSocket server = SocketAccept(listener.socket);
  auto received = std::async(std::launch::async, [&] {
    std::uint8_t buffer[64];
    return SocketReceive(server, buffer, sizeof buffer);
  });
  server.Shutdown();
  ASSERT_EQ(received.wait_for(kDeadline), std::future_status::ready);
  EXPECT_EQ(received.get(), 0);
  EXPECT_TRUE(server.Valid());  // shut down, not closed
}

TEST(BindTest, SecondListenerOnAPortIsRefused) {
  Listener first;
  CSocket second = CreateTcpSocket();
  int error = 0;
  EXPECT_FALSE(SocketBindListener(second, {kIpv4Loopback, first.port}, &error));
  EXPECT_EQ(error, EADDRINUSE);
}

TEST(BindTest, RestartedListenerBindsWhileAConnectionLingers) {
  std::uint16_t port = 0;
  {
    Listener listener;
    port = listener.port;
    CSocket client = CreateTcpSocket();
    ASSERT_TRUE(SocketConnect(client, {kIpv4Loopback, port}));
    CSocket server = SocketAccept(listener.socket);
    // The listener's side closes first, so its end of the connection stays in TIME_WAIT.
    server.Close();
    std::uint8_t buffer[8];
    EXPECT_EQ(SocketReceive(client, buffer, sizeof buffer), 0);
  }
  CSocket restarted = CreateTcpSocket();
  int error = 0;
  EXPECT_TRUE(SocketBindListener(restarted, {kIpv4Loopback, port}, &error)) << error;
  EXPECT_TRUE(SocketListen(restarted, SOMAXCONN));
}

}  // namespace
