/*
 * Plays the peer on plain sockets: one thread accepts the proxy's connections in turn, reads each
 * until it ends and cuts the byte stream into frames. Run hands each connection to Serve, which
 * collects bytes and lets TakeFrames move the complete frames into m_frames. The test's thread
 * reads that record under m_lock and waits on m_changed, which is notified after new frames, after
 * a closed connection and at the stop. The connection back to the proxy, m_back, is separate and
 * is used without the lock, by the test's thread alone.
 */
#include "tests/integration/ctrl/fake_tavelo.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace test_support {

namespace {

constexpr std::size_t kHeaderSize = 4;

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

}  // namespace

void CFd::Reset() {
  if (m_fd >= 0) ::close(m_fd);
  // Marking the descriptor as gone makes a second Reset harmless, where closing the same number
  // twice could hit a descriptor opened since.
  m_fd = -1;
}

CFakeTavelo::CFakeTavelo() {
  m_listen = CFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!m_listen.Valid()) throw std::runtime_error("fake Tavelo: socket failed");
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  // Binding to port 0 lets the system choose a free port; getsockname then writes the chosen one
  // into address.
  if (::bind(m_listen.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen.Get(), 8) != 0 ||
      ::getsockname(m_listen.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    throw std::runtime_error("fake Tavelo: cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
  // Started last, when the listening socket and the port are set; a throw above therefore leaves
  // no thread to join.
  m_thread = std::thread([this] { Run(); });
}

CFakeTavelo::~CFakeTavelo() {
  {
    std::lock_guard lock(m_lock);
    m_stopping = true;
    // Shutting the connection down ends a recv that is blocked in Serve. Run clears m_servedFd
    // under this same lock before it closes the descriptor, so the number cannot belong to another
    // file here.
    if (m_servedFd >= 0) ::shutdown(m_servedFd, SHUT_RDWR);
  }
  // Wakes Serve if StopReading has it parked; without this the join below would never return.
  m_changed.notify_all();
  ::shutdown(m_listen.Get(), SHUT_RDWR);
  m_thread.join();
}

void CFakeTavelo::Run() {
  for (;;) {
    CFd connection(::accept4(m_listen.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    {
      std::lock_guard lock(m_lock);
      // Checked before the connection is published: one accepted just as the destructor ran was
      // not shut down by it, and serving it could block the join.
      if (m_stopping) return;
      if (!connection.Valid()) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the listening socket was shut down
      }
      m_servedFd = connection.Get();
    }
    Serve(connection.Get());
    {
      std::lock_guard lock(m_lock);
      m_servedFd = -1;
      if (m_stopping) return;
      // Counts connections whose reading ended by end of stream or an error; one ended by the
      // destructor is left out.
      ++m_closedCount;
    }
    m_changed.notify_all();
  }
}

void CFakeTavelo::StopReading() {
  std::lock_guard lock(m_lock);
  // Takes effect before the next recv. A recv already waiting still takes one more chunk of up to
  // 4096 bytes.
  m_readingStopped = true;
}

void CFakeTavelo::Serve(int fd) {
  std::vector<std::uint8_t> pending;
  std::uint8_t chunk[4096];
  for (;;) {
    {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [this] { return m_stopping || !m_readingStopped; });
      if (m_stopping) return;
    }
    const ssize_t received = ::recv(fd, chunk, sizeof chunk, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) return;
    // A chunk may end in the middle of a frame, so the remainder stays in pending for the next
    // round.
    pending.insert(pending.end(), chunk, chunk + received);
    TakeFrames(pending);
  }
}

void CFakeTavelo::TakeFrames(std::vector<std::uint8_t>& pending) {
  std::size_t used = 0;
  std::vector<TaveloFrame> frames;
  // Example: 23 61 04 00 followed by the first 6 bytes of a 24-byte frame. The first pass takes 4
  // bytes as frame 0x6123; the second finds 6 of 24 and stops, leaving those 6 in pending.
  while (pending.size() - used >= kHeaderSize) {
    const std::uint8_t* p = pending.data() + used;
    const auto id = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
    const auto length = static_cast<std::size_t>(p[2] | (p[3] << 8));
    // A frame too short to hold its own header cannot be split further: keep the rest whole
    // so that a test sees the bytes that broke the stream.
    const std::size_t take = length < kHeaderSize ? pending.size() - used : length;
    if (pending.size() - used < take) break;
    frames.push_back({id, std::vector<std::uint8_t>(p, p + take)});
    used += take;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
  if (frames.empty()) return;
  {
    std::lock_guard lock(m_lock);
    for (TaveloFrame& frame : frames) m_frames.push_back(std::move(frame));
  }
  m_changed.notify_all();
}

std::vector<TaveloFrame> CFakeTavelo::Frames() const {
  std::lock_guard lock(m_lock);
  return m_frames;
}

std::optional<TaveloFrame> CFakeTavelo::WaitForFrame(std::uint16_t id, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_lock);
  std::optional<TaveloFrame> found;
  // The condition is tested before any waiting, so a frame that arrived earlier is found at once.
  // The frame is copied under the lock because m_frames may grow and move its elements later.
  m_changed.wait_for(lock, deadline, [&] {
    for (const TaveloFrame& frame : m_frames) {
      if (frame.id == id) {
        found = frame;
        return true;
      }
    }
    return false;
  });
  return found;
}

bool CFakeTavelo::WaitForOutboundClosed(int count, std::chrono::milliseconds deadline) const {
  std::unique_lock lock(m_lock);
  // The count runs over the fixture's whole life, so a second wait needs a higher number.
  return m_changed.wait_for(lock, deadline, [&] { return m_closedCount >= count; });
}

bool CFakeTavelo::ConnectBack(std::uint16_t port) {
  CFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return false;
  const sockaddr_in address = Loopback(port);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
  // Replaces and closes any earlier connection back; a failed attempt leaves that one in place.
  m_back = std::move(fd);
  return true;
}

bool CFakeTavelo::SendBack(const std::vector<std::uint8_t>& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would end the test program. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(m_back.Get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

bool CFakeTavelo::WaitForBackClosed(std::chrono::milliseconds deadline) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  std::uint8_t chunk[256];
  for (;;) {
    // Recomputed on each pass so that interruptions and skipped data do not extend the deadline;
    // less than one millisecond left counts as expired.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd watched{m_back.Get(), POLLIN, 0};
    const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = ::recv(m_back.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
    // Zero is an orderly end of stream, and an error such as a reset counts as closed too. EAGAIN
    // and EINTR only mean nothing was read this time.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    // The proxy writes nothing on this connection; anything read is skipped.
  }
}

}  // namespace test_support
