// A fake Tavelo for the link tests: a listener on 127.0.0.1 (a port the system picks, or a
// given one) that accepts connections one after another and keeps every byte each one
// delivers, so that a test can wait for what the proxy wrote and parse it into frames.
// In hold mode it accepts but never reads, so that the proxy's sends back up; in hold-first
// mode only its first connection is held, and every later one is read, as with a Tavelo that
// stalled on one connection and serves the proxy's next.
//
// Threads: the fixture's own thread accepts and reads; every public method is safe from
// the test's thread. The destructor shuts the sockets down and joins. Header-only.
#pragma once

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "platform/net/tcp.h"
#include "tests/support/deadline.h"
#include "wire/message_header.h"

namespace link_test {

using namespace std::chrono_literals;

// Runs work on a thread of its own and waits for it up to the deadline. Work that never
// returns (a worker that cannot be stopped) cannot be abandoned safely, since it uses the
// test's objects, so the test program ends at once, loudly, instead of hanging.
template <typename Work>
void FinishesWithin(const char* what, Work work) {
  auto done = std::async(std::launch::async, std::move(work));
  if (done.wait_for(kDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "FATAL: %s did not return within %lld s\n", what,
                 static_cast<long long>(std::chrono::seconds(kDeadline).count()));
    std::fflush(stderr);
    std::_Exit(1);
  }
  done.get();
}

// One framed block as it stood on the stream.
struct Frame {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> bytes;  // the whole block, header included
};

// Cuts a stream into blocks by their header lengths. A tail that is no whole block, or a
// length below the header's size, ends the parse: the result then holds what came before
// and complete is false.
struct ParsedStream {
  std::vector<Frame> frames;
  bool complete = true;
};

inline ParsedStream ParseFrames(const std::vector<std::uint8_t>& stream) {
  ParsedStream parsed;
  std::size_t offset = 0;
  while (offset < stream.size()) {
    if (stream.size() - offset < kMessageHeaderSize) break;
    const MessageHeader header = ReadMessageHeader(stream.data() + offset);
    if (header.length < kMessageHeaderSize || header.length > stream.size() - offset) break;
    parsed.frames.push_back({header.id, {stream.begin() + offset, stream.begin() + offset + header.length}});
    offset += header.length;
  }
  parsed.complete = offset == stream.size();
  return parsed;
}

// A block of size bytes: the header (id, size), then every body byte equal to fill.
inline std::vector<std::uint8_t> MakeBlock(std::uint16_t id, std::size_t size, std::uint8_t fill = 0) {
  std::vector<std::uint8_t> block(size, fill);
  if (size >= kMessageHeaderSize) WriteMessageHeader(block.data(), {id, static_cast<std::uint16_t>(size)});
  return block;
}

class CFakeTavelo {
 public:
  enum class Mode { kRead, kHold, kHoldFirst };
  // How DropConnection ends a connection: an orderly close, or a reset (no close first, and
  // whatever the proxy sent but Tavelo has not read is thrown away).
  enum class End { kClose, kReset };

  explicit CFakeTavelo(std::uint16_t port = 0, Mode mode = Mode::kRead) : m_mode(mode) {
    EXPECT_TRUE(SocketBindListener(m_listenSocket, {kIpv4Loopback, port})) << "fake Tavelo cannot bind port " << port;
    EXPECT_TRUE(SocketListen(m_listenSocket, SOMAXCONN));
    m_port = SocketLocalEndpoint(m_listenSocket).value_or(Ipv4Endpoint{}).port;
    m_thread = std::thread([this] { Run(); });
  }

  ~CFakeTavelo() {
    // The listener goes first: a proxy that finds the connection ended must find no Tavelo
    // to reconnect to either.
    m_listenSocket.Shutdown();
    {
      std::lock_guard lock(m_lock);
      m_stopping = true;
      if (m_currentFd >= 0) ::shutdown(m_currentFd, SHUT_RDWR);
    }
    m_changed.notify_all();
    m_thread.join();
  }

  CFakeTavelo(const CFakeTavelo&) = delete;
  CFakeTavelo& operator=(const CFakeTavelo&) = delete;

  std::uint16_t Port() const { return m_port; }

  bool WaitForConnections(std::size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kDeadline, [&] { return m_connections.size() >= count; });
  }

  // True once connection (0 for the first accepted) has delivered at least count bytes.
  bool WaitForBytes(std::size_t connection, std::size_t count) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kDeadline, [&] {
      return connection < m_connections.size() && m_connections[connection].bytes.size() >= count;
    });
  }

  // True once the connection has ended (the proxy closed it, or DropConnection).
  bool WaitForEnd(std::size_t connection) {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kDeadline,
                              [&] { return connection < m_connections.size() && m_connections[connection].ended; });
  }

  std::vector<std::uint8_t> Bytes(std::size_t connection) const {
    std::lock_guard lock(m_lock);
    return connection < m_connections.size() ? m_connections[connection].bytes : std::vector<std::uint8_t>{};
  }

  std::size_t Connections() const {
    std::lock_guard lock(m_lock);
    return m_connections.size();
  }

  // Ends the connection being served from Tavelo's side, as a Tavelo that goes away does.
  void DropConnection(End end = End::kClose) {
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

  // Writes bytes to the proxy on the connection being served (Tavelo has no reason to).
  bool WriteToProxy(const std::vector<std::uint8_t>& bytes) {
    std::lock_guard lock(m_lock);
    return m_currentFd >= 0 && ::send(m_currentFd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(bytes.size());
  }

  // In hold mode: the bytes that wait unread in the served connection's receive queue.
  std::size_t Unread() const {
    std::lock_guard lock(m_lock);
    int unread = 0;
    if (m_currentFd < 0 || ::ioctl(m_currentFd, FIONREAD, &unread) != 0) return 0;
    return static_cast<std::size_t>(unread);
  }

 private:
  struct Connection {
    std::vector<std::uint8_t> bytes;
    bool ended = false;
  };

  void Run() {
    const auto buffer = std::make_unique<std::uint8_t[]>(65536);
    for (;;) {
      CSocket connection = SocketAccept(m_listenSocket);
      if (!connection.Valid()) return;
      std::size_t index = 0;
      {
        std::lock_guard lock(m_lock);
        if (m_stopping) return;
        index = m_connections.size();
        m_connections.push_back({});
        m_currentFd = connection.Fd();
        m_drop = false;
      }
      m_changed.notify_all();
      if (m_mode == Mode::kRead || (m_mode == Mode::kHoldFirst && index > 0)) {
        for (;;) {
          const std::ptrdiff_t received = SocketReceive(connection, buffer.get(), 65536);
          if (received <= 0) break;
          {
            std::lock_guard lock(m_lock);
            m_connections[index].bytes.insert(m_connections[index].bytes.end(), buffer.get(), buffer.get() + received);
          }
          m_changed.notify_all();
        }
      } else {
        HoldUntilEnded();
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

  // Holds the connection unread until it is dropped or the fixture stops; in hold-first mode
  // also until the proxy's next connection waits to be accepted.
  void HoldUntilEnded() {
    for (;;) {
      if (m_mode == Mode::kHoldFirst) {
        pollfd pending{m_listenSocket.Fd(), POLLIN, 0};
        if (::poll(&pending, 1, 0) > 0) return;
      }
      std::unique_lock lock(m_lock);
      if (m_changed.wait_for(lock, 5ms, [&] { return m_stopping || m_drop; })) return;
    }
  }

  const Mode m_mode;
  CSocket m_listenSocket = CreateTcpSocket();
  std::uint16_t m_port = 0;

  mutable std::mutex m_lock;  // guards everything below
  std::condition_variable m_changed;
  std::vector<Connection> m_connections;
  int m_currentFd = -1;
  bool m_stopping = false;
  bool m_drop = false;

  std::thread m_thread;  // last: started once the members above exist
};

}  // namespace link_test
