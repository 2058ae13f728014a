// A fake Tavelo on 127.0.0.1 for the link's and the controller's tests. It listens on a port
// the system picks (or a given one, for a Tavelo that comes up late), accepts the proxy's
// outbound connections one after the other and keeps every byte each one delivers, as raw
// bytes per connection and as frames cut by the headers' lengths. Like Tavelo it can also
// connect back to the proxy's listener and write there, and write to the proxy on the
// outbound connection.
//
// Modes: kRead reads every connection. kHold accepts but never reads, so that the proxy's
// sends back up; kHoldFirst holds only the first connection (until the proxy's next one
// waits to be accepted) and reads every later one, as a Tavelo that stalled on one connection
// and serves the next. kStallFirst holds the first connection the same way, then takes what
// it already holds and goes on reading it beside the next one until it ends, as a Tavelo that
// serves a new connection while the old one still delivers: whatever the old one brings once
// the new one has delivered counts as late. StopReading turns reading off for good at any
// time (a Tavelo that hangs); SetReadPace makes reading slow but steady. DropConnection ends
// the connection being served from Tavelo's side.
//
// Threads: the fixture's own thread accepts, reads and records; every public method is safe
// from the test's thread, and the waits have deadlines. The connect-back connection belongs
// to the test's thread alone. The destructor stops listening first (so that a proxy which
// finds its connection ended finds no Tavelo to reconnect to), then ends the served
// connection and joins the thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/net/socket.h"
#include "tests/support/tavelo_frames.h"

namespace test_support {

class CFakeTavelo {
 public:
  enum class Mode { kRead, kHold, kHoldFirst, kStallFirst };
  // How DropConnection ends a connection: an orderly close, or a reset (no close first, and
  // whatever the proxy sent but Tavelo has not read is thrown away).
  enum class End { kClose, kReset };

  // A listener that cannot be made is a test failure (the port is then 0). receiveBuffer,
  // when not 0, is the SO_RCVBUF of every connection: a small one makes the window that a
  // slow reader opens visible to the sender in small steps.
  explicit CFakeTavelo(std::uint16_t port = 0, Mode mode = Mode::kRead, int receiveBuffer = 0);
  ~CFakeTavelo();
  CFakeTavelo(const CFakeTavelo&) = delete;
  CFakeTavelo& operator=(const CFakeTavelo&) = delete;

  std::uint16_t Port() const { return m_port; }

  // The proxy's outbound connections, numbered from 0 in the order accepted.
  std::size_t Connections() const;
  bool WaitForConnections(std::size_t count);
  // True once connection has delivered at least count bytes.
  bool WaitForBytes(std::size_t connection, std::size_t count);
  // True once the connection has ended (the proxy closed it, or DropConnection).
  bool WaitForEnd(std::size_t connection);
  std::vector<std::uint8_t> Bytes(std::size_t connection) const;
  // How the connection ended once it has: 0 for an orderly close (or one from Tavelo's
  // side), else the receive's errno (ECONNRESET for a reset).
  int EndError(std::size_t connection) const;
  // The bytes that arrived on the connection after a later connection had delivered some.
  std::size_t LateBytes(std::size_t connection) const;

  // Every whole frame received so far, connection after connection. A header whose length
  // cannot even hold itself breaks its connection's stream: it is kept as one frame with all
  // that follows it, so that a test sees the bytes that broke the stream.
  std::vector<TaveloFrame> Frames() const;
  // The first frame with this id, waiting for it; nullopt at the deadline.
  std::optional<TaveloFrame> WaitForFrame(std::uint16_t id) const;

  // From now on no connection is read: the proxy's sends fill the socket buffers and then
  // block.
  void StopReading();
  // From now on each read takes at most chunk bytes and is followed by a pause of gap
  // (a gap of 0: reading at full speed again).
  void SetReadPace(std::size_t chunk, std::chrono::milliseconds gap);
  // Ends the connection being served from Tavelo's side, as a Tavelo that goes away does.
  void DropConnection(End end = End::kClose);
  // Writes bytes to the proxy on the connection being served (Tavelo has no reason to).
  bool WriteToProxy(const std::vector<std::uint8_t>& bytes);
  // The bytes that wait unread in the served connection's receive queue (while held).
  std::size_t Unread() const;

  // Connects to the proxy's listener on 127.0.0.1:port. False when refused.
  bool ConnectBack(std::uint16_t port);
  // Writes bytes whole on the connect-back connection.
  bool SendBack(const std::vector<std::uint8_t>& bytes);
  // True once the proxy has closed the connect-back connection (end of stream or reset).
  bool WaitForBackClosed();

 private:
  struct Connection {
    std::vector<std::uint8_t> bytes;
    bool ended = false;
    int endError = 0;
    std::size_t lateBytes = 0;
  };

  std::vector<TaveloFrame> FramesLocked() const;  // with m_lock held
  void Run();
  void ReadUntilEnded(const CSocket& connection, std::size_t index);
  // Adds what arrived on a connection, counting it late when a later one has delivered.
  void Record(std::size_t index, const std::uint8_t* data, std::size_t size);
  // kStallFirst: takes what the first connection holds, then reads it on m_oldReader.
  void KeepReadingOld(CSocket connection, std::size_t index);
  void HoldUntilEnded(bool untilNextConnection);

  const Mode m_mode;
  CSocket m_listenSocket;
  std::uint16_t m_port = 0;
  CSocket m_back;  // the test's thread's

  mutable std::mutex m_lock;  // guards everything below
  mutable std::condition_variable m_changed;
  std::vector<Connection> m_connections;
  int m_currentFd = -1;  // the connection being served, for the drop and the stop
  bool m_stopping = false;
  bool m_drop = false;
  bool m_readingStopped = false;
  std::size_t m_readChunk = 0;  // 0: as much as a read takes
  std::chrono::milliseconds m_readGap{0};
  int m_oldFd = -1;  // kStallFirst's old connection while m_oldReader reads it

  std::thread m_oldReader;

  std::thread m_thread;  // last: started once the members above exist, joined before they go
};

}  // namespace test_support
