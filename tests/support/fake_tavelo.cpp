#include "tests/support/fake_tavelo.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <utility>

#include "platform/net/tcp.h"
#include "tests/support/deadline.h"

namespace test_support {

namespace {

using namespace std::chrono_literals;

constexpr std::size_t kReceiveChunk = 65536;

}  // namespace

CFakeTavelo::CFakeTavelo(std::uint16_t port, Mode mode) : m_mode(mode), m_listenSocket(CreateTcpSocket()) {
  EXPECT_TRUE(SocketBindListener(m_listenSocket, {kIpv4Loopback, port})) << "fake Tavelo cannot bind port " << port;
  EXPECT_TRUE(SocketListen(m_listenSocket, SOMAXCONN));
  m_port = SocketLocalEndpoint(m_listenSocket).value_or(Ipv4Endpoint{}).port;
  m_thread = std::thread([this] { Run(); });
}

CFakeTavelo::~CFakeTavelo() {
  m_listenSocket.Shutdown();
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
    if (m_currentFd >= 0) ::shutdown(m_currentFd, SHUT_RDWR);
  }
  m_changed.notify_all();
  m_thread.join();
}

std::size_t CFakeTavelo::Connections() const {
  std::lock_guard lock(m_lock);
  return m_connections.size();
}

bool CFakeTavelo::WaitForConnections(std::size_t count) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, kDeadline, [&] { return m_connections.size() >= count; });
}

bool CFakeTavelo::WaitForBytes(std::size_t connection, std::size_t count) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, kDeadline, [&] {
    return connection < m_connections.size() && m_connections[connection].bytes.size() >= count;
  });
}

bool CFakeTavelo::WaitForEnd(std::size_t connection) {
  std::unique_lock lock(m_lock);
  return m_changed.wait_for(lock, kDeadline,
                            [&] { return connection < m_connections.size() && m_connections[connection].ended; });
}

std::vector<std::uint8_t> CFakeTavelo::Bytes(std::size_t connection) const {
  std::lock_guard lock(m_lock);
  return connection < m_connections.size() ? m_connections[connection].bytes : std::vector<std::uint8_t>{};
}

std::vector<TaveloFrame> CFakeTavelo::Frames() const {
  std::lock_guard lock(m_lock);
  return FramesLocked();
}

std::vector<TaveloFrame> CFakeTavelo::FramesLocked() const {
  std::vector<TaveloFrame> frames;
  for (const Connection& connection : m_connections) {
    ParsedStream parsed = ParseFrames(connection.bytes);
    for (TaveloFrame& frame : parsed.frames) frames.push_back(std::move(frame));
    const std::uint8_t* rest = connection.bytes.data() + parsed.tailOffset;
    const std::size_t restSize = connection.bytes.size() - parsed.tailOffset;
    if (restSize >= kMessageHeaderSize && ReadMessageHeader(rest).length < kMessageHeaderSize) {
      frames.push_back({ReadMessageHeader(rest).id, {rest, rest + restSize}});
    }
  }
  return frames;
}

std::optional<TaveloFrame> CFakeTavelo::WaitForFrame(std::uint16_t id) const {
  std::optional<TaveloFrame> found;
  std::unique_lock lock(m_lock);
  m_changed.wait_for(lock, kDeadline, [&] {
    for (TaveloFrame& frame : FramesLocked()) {
      if (frame.id == id) {
        found = std::move(frame);
        return true;
      }
    }
    return false;
  });
  return found;
}

void CFakeTavelo::StopReading() {
  {
    std::lock_guard lock(m_lock);
    m_readingStopped = true;
  }
  m_changed.notify_all();
}

void CFakeTavelo::DropConnection(End end) {
  {
    std::lock_guard lock(m_lock);
    m_drop = true;
    if (m_currentFd >= 0) {
      if (end == End::kReset) {
        // A zero linger makes the close a reset; shutting only the reading half down wakes
        // the fixture's receive without sending a close first.
        const linger abortive{1, 0};
        ::setsockopt(m_currentFd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        ::shutdown(m_currentFd, SHUT_RD);
      } else {
        ::shutdown(m_currentFd, SHUT_RDWR);
      }
    }
  }
  m_changed.notify_all();
}

bool CFakeTavelo::WriteToProxy(const std::vector<std::uint8_t>& bytes) {
  std::lock_guard lock(m_lock);
  return m_currentFd >= 0 &&
         ::send(m_currentFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::size_t CFakeTavelo::Unread() const {
  std::lock_guard lock(m_lock);
  int unread = 0;
  if (m_currentFd < 0 || ::ioctl(m_currentFd, FIONREAD, &unread) != 0) return 0;
  return static_cast<std::size_t>(unread);
}

bool CFakeTavelo::ConnectBack(std::uint16_t port) {
  CSocket connection = CreateTcpSocket();
  if (!SocketConnect(connection, {kIpv4Loopback, port})) return false;
  m_back = std::move(connection);
  return true;
}

bool CFakeTavelo::SendBack(const std::vector<std::uint8_t>& bytes) {
  return SocketSendAll(m_back, bytes.data(), bytes.size());
}

bool CFakeTavelo::WaitForBackClosed() {
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  std::uint8_t chunk[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{m_back.Fd(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(m_back.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    // The proxy writes nothing on this connection; anything read is skipped.
  }
}

void CFakeTavelo::Run() {
  for (;;) {
    int error = 0;
    CSocket connection = SocketAccept(m_listenSocket, nullptr, &error);
    std::size_t index = 0;
    {
      std::lock_guard lock(m_lock);
      if (m_stopping) return;
      if (!connection.Valid()) {
        if (error == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      index = m_connections.size();
      m_connections.push_back({});
      m_currentFd = connection.Fd();
      m_drop = false;
    }
    m_changed.notify_all();
    const bool heldByMode = m_mode == Mode::kHold || (m_mode == Mode::kHoldFirst && index == 0);
    if (heldByMode) {
      HoldUntilEnded(m_mode == Mode::kHoldFirst);
    } else {
      ReadUntilEnded(connection, index);
    }
    {
      std::lock_guard lock(m_lock);
      m_currentFd = -1;
      m_connections[index].ended = true;
    }
    connection.Close();
    m_changed.notify_all();
  }
}

void CFakeTavelo::ReadUntilEnded(const CSocket& connection, std::size_t index) {
  const auto buffer = std::make_unique<std::uint8_t[]>(kReceiveChunk);
  for (;;) {
    bool readingStopped = false;
    {
      std::lock_guard lock(m_lock);
      readingStopped = m_readingStopped;
    }
    if (readingStopped) {
      HoldUntilEnded(false);
      return;
    }
    const std::ptrdiff_t received = SocketReceive(connection, buffer.get(), kReceiveChunk);
    if (received <= 0) return;
    {
      std::lock_guard lock(m_lock);
      m_connections[index].bytes.insert(m_connections[index].bytes.end(), buffer.get(), buffer.get() + received);
    }
    m_changed.notify_all();
  }
}

// Holds the connection unread until it is dropped or the fixture stops, and when asked also
// until the proxy's next connection waits to be accepted.
void CFakeTavelo::HoldUntilEnded(bool untilNextConnection) {
  for (;;) {
    if (untilNextConnection) {
      pollfd pending{m_listenSocket.Fd(), POLLIN, 0};
      if (::poll(&pending, 1, 0) > 0) return;
    }
    std::unique_lock lock(m_lock);
    if (m_changed.wait_for(lock, 5ms, [&] { return m_stopping || m_drop; })) return;
  }
}

}  // namespace test_support
