/*
 * Plays a TCP server on loopback that records the bytes of each accepted connection, indexed in
 * the order of acceptance. The thread in Run serves one connection at a time; in kStallFirst mode
 * a second thread goes on reading the first connection while Run serves the next. The test steers
 * them through flags and descriptors guarded by m_lock, and m_changed signals changes both ways.
 * The connection opened by ConnectBack is separate: it is used without the lock, and must be open
 * before SendBack or WaitForBackClosed.
 */
#include "tests/support/fake_tavelo.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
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

CFakeTavelo::CFakeTavelo(std::uint16_t port, Mode mode, int receiveBuffer)
    : m_mode(mode), m_listenSocket(CreateTcpSocket()) {
  // Set on the listener, before it listens, so that every accepted connection has it from
  // its handshake on (the window scale is chosen then).
  if (receiveBuffer > 0) {
    EXPECT_EQ(::setsockopt(m_listenSocket.Fd(), SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer), 0);
  }
  EXPECT_TRUE(SocketBindListener(m_listenSocket, {kIpv4Loopback, port})) << "fake Tavelo cannot bind port " << port;
  EXPECT_TRUE(SocketListen(m_listenSocket, SOMAXCONN));
  // With port 0 the kernel picks a free port at the bind, so the real one is read back here.
  m_port = SocketLocalEndpoint(m_listenSocket).value_or(Ipv4Endpoint{}).port;
  m_thread = std::thread([this] { Run(); });
}

// The shutdowns wake a thread blocked in accept or receive, and the notify wakes one that is
// pausing or holding. Descriptors are shut down, not closed, since the serving threads close their
// own. m_thread is joined first because it is the one that may start m_oldReader.
CFakeTavelo::~CFakeTavelo() {
  m_listenSocket.Shutdown();
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
    if (m_currentFd >= 0) ::shutdown(m_currentFd, SHUT_RDWR);
    if (m_oldFd >= 0) ::shutdown(m_oldFd, SHUT_RDWR);
  }
  m_changed.notify_all();
  m_thread.join();
  if (m_oldReader.joinable()) m_oldReader.join();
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
    // The connection need not exist yet: the wait covers its arrival as well as its bytes.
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

int CFakeTavelo::EndError(std::size_t connection) const {
  std::lock_guard lock(m_lock);
  // 0 also stands for an index not accepted yet, so wait for the end before reading an orderly
  // close into it.
  return connection < m_connections.size() ? m_connections[connection].endError : 0;
}

std::size_t CFakeTavelo::LateBytes(std::size_t connection) const {
  std::lock_guard lock(m_lock);
  return connection < m_connections.size() ? m_connections[connection].lateBytes : 0;
}

std::vector<TaveloFrame> CFakeTavelo::Frames() const {
  std::lock_guard lock(m_lock);
  return FramesLocked();
}

// The caller holds m_lock. Frames come connection by connection, not in order of arrival across
// connections.
std::vector<TaveloFrame> CFakeTavelo::FramesLocked() const {
  std::vector<TaveloFrame> frames;
  for (const Connection& connection : m_connections) {
    ParsedStream parsed = ParseFrames(connection.bytes);
    for (TaveloFrame& frame : parsed.frames) frames.push_back(std::move(frame));
    const std::uint8_t* rest = connection.bytes.data() + parsed.tailOffset;
    const std::size_t restSize = connection.bytes.size() - parsed.tailOffset;
    // A length field smaller than the header, such as 0, cannot delimit a frame, so the whole rest
    // is given as one last frame under its id. Any other unparsed tail is left out.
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
    // Looked at before each receive: a reader already blocked in one still records what it gets.
    // The flag outlasts the connection, so later ones are held too.
    m_readingStopped = true;
  }
  m_changed.notify_all();
}

void CFakeTavelo::SetReadPace(std::size_t chunk, std::chrono::milliseconds gap) {
  {
    std::lock_guard lock(m_lock);
    // A chunk of 0 stands for full-size reads. For example, 1000 bytes with a gap of 50 ms reads
    // at most about 20000 bytes a second; a gap of 0 ends the pacing.
    m_readChunk = gap.count() > 0 ? chunk : 0;
    m_readGap = gap;
  }
  m_changed.notify_all();
}

void CFakeTavelo::DropConnection(End end) {
  {
    std::lock_guard lock(m_lock);
    // Only marks and wakes; the serving thread does the close. With no current connection this has
    // no lasting effect, as Run clears the flag at the next accept.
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
  // Holding the lock over the send keeps the descriptor open, because m_currentFd is set to -1
  // under the same lock before its socket is closed.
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
    // Recomputed on each pass, so skipped data does not extend the deadline: with 10 s in all,
    // data at 4 s leaves 6 s.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{m_back.Fd(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(m_back.Fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    // A reset counts as closed, just like an orderly end.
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
      // Checked under the lock that also publishes m_currentFd: either the destructor finds the
      // new descriptor and shuts it down, or this thread sees the stop.
      if (m_stopping) return;
      if (!connection.Valid()) {
        // The peer gave up before the accept; no entry is made, so indexes count only accepted
        // connections.
        if (error == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      index = m_connections.size();
      m_connections.push_back({});
      m_currentFd = connection.Fd();
      m_drop = false;
    }
    m_changed.notify_all();
    const bool stallsFirst = m_mode == Mode::kHoldFirst || m_mode == Mode::kStallFirst;
    // kHold leaves every connection unread, the other two modes only the one with index 0.
    const bool heldByMode = m_mode == Mode::kHold || (stallsFirst && index == 0);
    if (heldByMode) {
      HoldUntilEnded(stallsFirst);
      if (m_mode == Mode::kStallFirst) {
        // The socket moves away and the old connection's end is recorded there, so the closing
        // steps below are skipped.
        KeepReadingOld(std::move(connection), index);
        continue;
      }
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
    std::size_t chunk = kReceiveChunk;
    {
      std::lock_guard lock(m_lock);
      readingStopped = m_readingStopped;
      if (m_readChunk > 0) chunk = std::min(m_readChunk, kReceiveChunk);
    }
    if (readingStopped) {
      HoldUntilEnded(false);
      return;
    }
    int error = 0;
    const std::ptrdiff_t received = SocketReceive(connection, buffer.get(), chunk, &error);
    if (received <= 0) {
      std::lock_guard lock(m_lock);
      m_connections[index].endError = received < 0 ? error : 0;
      return;
    }
    Record(index, buffer.get(), static_cast<std::size_t>(received));
    // The pace: a pause after each read, ended early by a new pace, a drop or the stop.
    std::unique_lock lock(m_lock);
    const auto gap = m_readGap;
    if (gap.count() > 0) {
      // A pace with another gap breaks the pause, and the next pass picks up its chunk size.
      m_changed.wait_for(lock, gap, [&] { return m_stopping || m_drop || m_readGap != gap; });
    }
  }
}

void CFakeTavelo::Record(std::size_t index, const std::uint8_t* data, std::size_t size) {
  {
    std::lock_guard lock(m_lock);
    Connection& connection = m_connections[index];
    // Bytes are late once a later connection has delivered data; its mere opening is not enough.
    // If connection 1 holds 10 bytes and connection 0 then yields 300, its lateBytes grows by 300,
    // once however many later ones have data.
    for (std::size_t later = index + 1; later < m_connections.size(); ++later) {
      if (!m_connections[later].bytes.empty()) {
        connection.lateBytes += size;
        break;
      }
    }
    connection.bytes.insert(connection.bytes.end(), data, data + size);
  }
  m_changed.notify_all();
}

void CFakeTavelo::KeepReadingOld(CSocket connection, std::size_t index) {
  // What the kernel already took for this connection arrived before the next one opened.
  const auto buffer = std::make_unique<std::uint8_t[]>(kReceiveChunk);
  // Emptied without blocking on Run's own thread, before it accepts the next connection, so that
  // these bytes cannot count as late.
  for (;;) {
    const ssize_t received = ::recv(connection.Fd(), buffer.get(), kReceiveChunk, MSG_DONTWAIT);
    if (received < 0 && errno == EINTR) continue;
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (received <= 0) {
      // Already ended (a reset is told only once, so it is kept here).
      {
        std::lock_guard lock(m_lock);
        m_connections[index].endError = received < 0 ? errno : 0;
        m_connections[index].ended = true;
        m_currentFd = -1;
      }
      m_changed.notify_all();
      return;
    }
    Record(index, buffer.get(), static_cast<std::size_t>(received));
  }
  {
    std::lock_guard lock(m_lock);
    // Both descriptors change under one lock, so the destructor finds this socket under one name
    // or the other.
    m_oldFd = connection.Fd();
    m_currentFd = -1;
  }
  // Reached only for index 0, so the thread is started at most once; assigning over a joinable
  // std::thread would terminate the program.
  m_oldReader = std::thread([this, index, old = std::move(connection)]() mutable {
    ReadUntilEnded(old, index);
    {
      std::lock_guard lock(m_lock);
      m_oldFd = -1;
      m_connections[index].ended = true;
    }
    old.Close();
    m_changed.notify_all();
  });
}

// Holds the connection unread until it is dropped or the fixture stops, and when asked also
// until the proxy's next connection waits to be accepted.
void CFakeTavelo::HoldUntilEnded(bool untilNextConnection) {
  for (;;) {
    if (untilNextConnection) {
      pollfd pending{m_listenSocket.Fd(), POLLIN, 0};
      // A readable listener means a connection is waiting; it is left there for Run to accept.
      if (::poll(&pending, 1, 0) > 0) return;
    }
    std::unique_lock lock(m_lock);
    // A waiting connection does not signal m_changed, so the 5 ms limit also sets how often the
    // listener is polled.
    if (m_changed.wait_for(lock, 5ms, [&] { return m_stopping || m_drop; })) return;
  }
}

}  // namespace test_support
