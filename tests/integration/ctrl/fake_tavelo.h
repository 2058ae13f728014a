// A fake Tavelo on 127.0.0.1: it listens on a port of its own (the proxy's peer port in the
// test), accepts the proxy's outbound connections one after the other on its own thread and
// keeps every frame received on them, split by the header's length. Like Tavelo it can also
// connect back to the proxy's listener and write messages there.
//
// Threads: the accept thread records; every other member is for the test's thread. Waits
// have deadlines. Plain POSIX sockets, so that a fault of the proxy's sockets layer cannot
// hide in the fixture.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"

namespace test_support {

// One descriptor, closed when the owner goes.
class CFd {
 public:
  CFd() = default;
  explicit CFd(int fd) : m_fd(fd) {}
  ~CFd() { Reset(); }
  CFd(CFd&& other) noexcept : m_fd(other.Release()) {}
  CFd& operator=(CFd&& other) noexcept {
    if (this != &other) {
      Reset();
      m_fd = other.Release();
    }
    return *this;
  }
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;

  int Get() const { return m_fd; }
  bool Valid() const { return m_fd >= 0; }
  int Release() {
    int fd = m_fd;
    m_fd = -1;
    return fd;
  }
  void Reset();

 private:
  int m_fd = -1;
};

struct TaveloFrame {
  std::uint16_t id = 0;
  std::vector<std::uint8_t> bytes;  // the whole frame, header included
};

class CFakeTavelo {
 public:

  // Throws std::runtime_error when the listening socket cannot be made.
  CFakeTavelo();
  ~CFakeTavelo();
  CFakeTavelo(const CFakeTavelo&) = delete;
  CFakeTavelo& operator=(const CFakeTavelo&) = delete;

  std::uint16_t Port() const { return m_port; }

  // Every frame received so far on the outbound connections, in order.
  std::vector<TaveloFrame> Frames() const;
  // The first frame with this id (waiting for it); nullopt at the deadline.
  std::optional<TaveloFrame> WaitForFrame(std::uint16_t id, std::chrono::milliseconds deadline = kDeadline) const;
  // From now on the outbound connection is not read (a Tavelo that hangs): the proxy's sends
  // fill the socket buffers and then block. Any thread.
  void StopReading();
  // True once `count` outbound connections have been closed by the proxy.
  bool WaitForOutboundClosed(int count = 1, std::chrono::milliseconds deadline = kDeadline) const;

  // Connects to the proxy's listener on 127.0.0.1:port. False when refused.
  bool ConnectBack(std::uint16_t port);
  // Writes bytes whole on the connect-back connection.
  bool SendBack(const std::vector<std::uint8_t>& bytes);
  // True once the proxy has closed the connect-back connection (end of stream or reset).
  bool WaitForBackClosed(std::chrono::milliseconds deadline = kDeadline);

 private:
  void Run();
  void Serve(int fd);
  void TakeFrames(std::vector<std::uint8_t>& pending);

  CFd m_listen;
  std::uint16_t m_port = 0;
  CFd m_back;

  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<TaveloFrame> m_frames;  // under m_lock
  int m_closedCount = 0;              // under m_lock
  int m_servedFd = -1;                // under m_lock: the connection being read, for the stop
  bool m_stopping = false;            // under m_lock
  bool m_readingStopped = false;      // under m_lock

  std::thread m_thread;  // last: joined before the members it uses go away
};

}  // namespace test_support
