/*
 * Connects, sends, receives and accepts on descriptors that the caller's CSocket keeps owning;
 * only SocketAccept makes a new owner. Most outcomes leave through Fail or Succeed, which also set
 * *error to 0 on success. SocketSendAllWithProgress tries a send without blocking and, when there
 * is no room, hands over to SocketAwaitSendProgress, which judges the peer by
 * SocketUnacknowledged; the two share one deadline, passed by reference. A server calls
 * SocketBindListener, SocketListen and SocketAccept in that order.
 */
#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace {

// The endpoint holds host byte order and the kernel expects network order, so both fields are
// swapped here and swapped back in FromSockaddr. Port 8080 (0x1F90) is stored as the bytes 1F 90.
sockaddr_in ToSockaddr(const Ipv4Endpoint& endpoint) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(endpoint.port);
  address.sin_addr.s_addr = htonl(endpoint.address);
  return address;
}

Ipv4Endpoint FromSockaddr(const sockaddr_in& address) {
  return {ntohl(address.sin_addr.s_addr), ntohs(address.sin_port)};
}

// Callers pass errno as code, by value, so it is captured before a later call can change it.
bool Fail(int* error, int code) {
  if (error) *error = code;
  return false;
}

bool Succeed(int* error) {
  if (error) *error = 0;
  return true;
}

// Waits for the nonblocking connect to finish, restarting after signals with what is left
// of the time.
int WaitForConnect(int fd, std::chrono::milliseconds timeout) {
  // A fixed point on the steady clock: signals that interrupt the poll do not lengthen the total
  // wait, and a change of the system time does not move it.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The cast drops fractions, so less than one whole millisecond left counts as timed out.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return ETIMEDOUT;
    pollfd waiting{fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (ready == 0) return ETIMEDOUT;
    int outcome = 0;
    socklen_t length = sizeof outcome;
    // Writability says only that the connect has ended, well or badly. SO_ERROR tells which: 0 for
    // a connection, otherwise the code, such as ECONNREFUSED.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) return errno;
    return outcome;
  }
}

}  // namespace

bool SocketConnect(const CSocket& socket, const Ipv4Endpoint& peer, std::chrono::milliseconds timeout, int* error) {
  if (!socket.Valid()) return Fail(error, EBADF);
  const int fd = socket.Fd();
  const int flags = ::fcntl(fd, F_GETFL);
  // The original flags are kept so that they can be put back as they were; O_NONBLOCK is added
  // because a blocking connect could not be held to timeout.
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(error, errno);

  const sockaddr_in address = ToSockaddr(peer);
  int outcome = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINTR leaves the connect running in the background, as EINPROGRESS does.
    outcome = (errno == EINPROGRESS || errno == EINTR) ? WaitForConnect(fd, timeout) : errno;
  }
  // Runs after a failed connect too. A failure to restore is reported only when the connect itself
  // succeeded, so it never hides the first error.
  if (::fcntl(fd, F_SETFL, flags) != 0 && outcome == 0) outcome = errno;
  return outcome == 0 ? Succeed(error) : Fail(error, outcome);
}

bool SocketSendAll(const CSocket& socket, const std::uint8_t* data, std::size_t size, int* error) {
  std::size_t sent = 0;
  while (sent < size) {
    // A blocking socket may still take only part of the data, so the next call starts at data +
    // sent.
    const ssize_t count = ::send(socket.Fd(), data + sent, size - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Fail(error, errno);
    }
    sent += static_cast<std::size_t>(count);
  }
  return Succeed(error);
}

bool SocketSendAllWithProgress(const CSocket& socket, const std::uint8_t* data, std::size_t size,
                               std::chrono::milliseconds progressTimeout, std::size_t* sent, int* error) {
  std::size_t taken = 0;
  // Read from the clock only once a send has to wait: a block that the kernel takes at once,
  // nearly every one, costs no clock reads. The wait that follows progress counts from then.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The exits all pass through here, so *sent is filled in on failure as well as on success.
  const auto finish = [&](bool outcome, int code) {
    if (sent) *sent = taken;
    return outcome ? Succeed(error) : Fail(error, code);
  };
  while (taken < size) {
    // MSG_DONTWAIT leaves the descriptor's own mode alone: only this call does not block.
    const ssize_t count = ::send(socket.Fd(), data + taken, size - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (count >= 0) {
      taken += static_cast<std::size_t>(count);
      // Progress ends the current wait; the next send without room starts a full progressTimeout
      // again.
      deadline.reset();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return finish(false, errno);
    // Set only when no wait is running. If a poll reports room but the next send still finds none,
    // the old deadline stands, and repeated wakeups without progress cannot extend it.
    if (!deadline) deadline = std::chrono::steady_clock::now() + progressTimeout;
    int code = 0;
    if (!SocketAwaitSendProgress(socket, progressTimeout, *deadline, &code)) return finish(false, code);
  }
  return finish(true, 0);
}

bool SocketAwaitSendProgress(const CSocket& socket, std::chrono::milliseconds progressTimeout,
                             std::chrono::steady_clock::time_point& deadline, int* code) {
  // The baseline for the first look; a later, smaller figure means that the peer has acknowledged
  // something.
  std::optional<std::size_t> unacknowledged = SocketUnacknowledged(socket);
  for (;;) {
    // Rounded up, so that 0.4 ms left waits 1 ms instead of polling with a zero timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *code = ETIMEDOUT;
      return false;
    }
    // Without the queue's size to watch, writability is all there is.
    const auto slice = unacknowledged ? std::min(left, kProgressLookInterval) : left;
    pollfd waiting{socket.Fd(), POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(slice.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      *code = errno;
      return false;
    }
    // Room, an error or a hang-up (a Shutdown included): the next send tells which.
    if (ready > 0) return true;
    // Reached only when the slice ran out without an event. Nothing is sent during this wait, so
    // the queue can shrink only by acknowledgements: 60000 bytes falling to 45000 restarts the
    // clock, while 45000 seen again leaves the deadline where it was.
    const std::optional<std::size_t> nowUnacknowledged = SocketUnacknowledged(socket);
    if (nowUnacknowledged && unacknowledged && *nowUnacknowledged < *unacknowledged) {
      deadline = std::chrono::steady_clock::now() + progressTimeout;
    }
    // The baseline follows the latest look, so each restart needs fresh acknowledgements. If the
    // size can no longer be read, the next poll takes all the time left.
    unacknowledged = nowUnacknowledged;
  }
}

std::optional<std::size_t> SocketUnacknowledged(const CSocket& socket) {
  int queued = 0;
  // An unreadable queue is kept apart from 0, which means that the peer has acknowledged
  // everything.
  if (::ioctl(socket.Fd(), SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<std::size_t>(queued);
}

PeerState SocketPollPeer(const CSocket& socket, int* error) {
  if (error) *error = 0;
  pollfd peer{socket.Fd(), POLLIN | POLLRDHUP, 0};
  int ready = 0;
  do {
    ready = ::poll(&peer, 1, 0);
  } while (ready < 0 && errno == EINTR);
  if (ready < 0) {
    if (error) *error = errno;
    return PeerState::kReset;
  }
  if (ready == 0) return PeerState::kQuiet;
  // Errors are tested first, because a reset can set the readable and closed bits as well.
  if (peer.revents & (POLLERR | POLLHUP | POLLNVAL)) {
    int code = 0;
    socklen_t length = sizeof code;
    if (::getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &code, &length) != 0) code = errno;
    // Reading SO_ERROR also clears it. A hang-up may carry no pending error, and ECONNRESET then
    // stands in so that kReset comes with a nonzero code.
    if (error) *error = code != 0 ? code : ECONNRESET;
    return PeerState::kReset;
  }
  // Tested before POLLIN, since a close also makes the socket readable and would otherwise pass
  // for waiting data.
  if (peer.revents & POLLRDHUP) return PeerState::kClosed;
  return (peer.revents & POLLIN) ? PeerState::kDataWaiting : PeerState::kQuiet;
}

std::size_t SocketDiscardWaiting(const CSocket& socket, std::size_t limit, bool* ended) {
  if (ended) *ended = false;
  std::uint8_t scratch[16384];
  std::size_t dropped = 0;
  while (dropped < limit) {
    // Never reads past limit: with 20000, a full first read takes 16384 and the next asks for at
    // most 3616. The loop condition keeps want above 0, so a count of 0 can only mean the end of
    // the stream.
    const std::size_t want = std::min(limit - dropped, sizeof scratch);
    const ssize_t count = ::recv(socket.Fd(), scratch, want, MSG_DONTWAIT);
    if (count < 0 && errno == EINTR) continue;
    if (count == 0 && ended) *ended = true;
    if (count == 0) break;
    if (count < 0) {
      // What the peer could not send for want of room comes once this side has read: wait a
      // moment for it, as long as it keeps coming, so that a close queued behind it is seen.
      if (errno != EAGAIN || dropped == 0) break;
      pollfd ready{socket.Fd(), POLLIN | POLLRDHUP, 0};
      if (::poll(&ready, 1, static_cast<int>(kMoreWaitingBytesWait.count())) <= 0) break;
      continue;
    }
    dropped += static_cast<std::size_t>(count);
  }
  return dropped;
}

bool SocketSetKeepalive(const CSocket& socket, const TcpKeepalive& keepalive, int* error) {
  const int on = 1;
  const int idle = static_cast<int>(keepalive.idle.count());
  const int interval = static_cast<int>(keepalive.interval.count());
  const int fd = socket.Fd();
  // The first option that fails ends the chain; those set before it stay in force.
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0 ||
      ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive.count, sizeof keepalive.count) != 0) {
    return Fail(error, errno);
  }
  return Succeed(error);
}

std::optional<TcpKeepalive> SocketKeepalive(const CSocket& socket) {
  const auto read = [&](int level, int name, int* value) {
    socklen_t length = sizeof *value;
    return ::getsockopt(socket.Fd(), level, name, value, &length) == 0;
  };
  int on = 0, idle = 0, interval = 0, count = 0;
  if (!read(SOL_SOCKET, SO_KEEPALIVE, &on) || on == 0 || !read(IPPROTO_TCP, TCP_KEEPIDLE, &idle) ||
      !read(IPPROTO_TCP, TCP_KEEPINTVL, &interval) || !read(IPPROTO_TCP, TCP_KEEPCNT, &count)) {
    return std::nullopt;
  }
  return TcpKeepalive{std::chrono::seconds(idle), std::chrono::seconds(interval), count};
}

std::ptrdiff_t SocketReceive(const CSocket& socket, std::uint8_t* buffer, std::size_t capacity, int* error) {
  for (;;) {
    // capacity must be above 0: a receive into no room also returns 0, which callers read as a
    // close.
    const ssize_t count = ::recv(socket.Fd(), buffer, capacity, 0);
    if (count < 0 && errno == EINTR) continue;
    if (error) *error = count < 0 ? errno : 0;
    return count;
  }
}

bool SocketBindListener(const CSocket& socket, const Ipv4Endpoint& local, int* error) {
  const int on = 1;
  // Must come before bind, which is where the kernel checks the option.
  if (::setsockopt(socket.Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return Fail(error, errno);
  const sockaddr_in address = ToSockaddr(local);
  if (::bind(socket.Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return Fail(error, errno);
  return Succeed(error);
}

bool SocketListen(const CSocket& socket, int backlog, int* error) {
  if (::listen(socket.Fd(), backlog) != 0) return Fail(error, errno);
  return Succeed(error);
}

CSocket SocketAccept(const CSocket& listener, Ipv4Endpoint* client, int* error) {
  for (;;) {
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    // Set again for each attempt, because accept4 overwrites it with the size of the address.
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    if (error) *error = fd < 0 ? errno : 0;
    // *client is written only for an accepted connection and keeps its old value on failure.
    if (fd >= 0 && client) *client = FromSockaddr(address);
    return CSocket(fd);
  }
}

std::optional<Ipv4Endpoint> SocketLocalEndpoint(const CSocket& socket) {
  sockaddr_in address;
  std::memset(&address, 0, sizeof address);
  socklen_t length = sizeof address;
  if (::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    return std::nullopt;
  }
  return FromSockaddr(address);
}
