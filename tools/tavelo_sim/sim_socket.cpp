/*
 * Opens, accepts and connects IPv4 TCP sockets for the simulator and moves bytes over them.
 * ListenTcp, AcceptConnection and ConnectTcp keep the new descriptor in a CFd, so an early return
 * closes it, and hand it over in an FdResult with error 0. SendAll and ReceiveSome only borrow a
 * descriptor and count on it being in blocking mode, with the send timeout set when the connection
 * was made.
 */
#include "tools/tavelo_sim/sim_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>

namespace tavelo_sim {
namespace {

bool FillAddress(const std::string& address, std::uint16_t port, sockaddr_in& out) {
  out = sockaddr_in{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  return inet_pton(AF_INET, address.c_str(), &out.sin_addr) == 1;
}

// Callers pass errno as the argument, so it is read before their CFd is destroyed and close can
// change it.
FdResult Failure(int error) { return FdResult{CFd(), error}; }

void SetSendTimeout(int fd) {
  timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

CFd& CFd::operator=(CFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and then keep its dead number.
  if (this != &other) {
    Close();
    m_fd = other.m_fd;
    other.m_fd = -1;
  }
  return *this;
}

void CFd::Close() {
  if (m_fd >= 0) {
    // EINTR is not retried: on Linux the descriptor is closed regardless.
    ::close(m_fd);
    // Marks the owner empty, so a later Close or the destructor cannot close a number the system
    // has since given to another socket.
    m_fd = -1;
  }
}

FdResult ListenTcp(const std::string& address, std::uint16_t port) {
  sockaddr_in addr{};
  if (!FillAddress(address, port, addr)) return Failure(EINVAL);
  CFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Failure(errno);
  const int on = 1;
  setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return Failure(errno);
  if (::listen(fd.Get(), SOMAXCONN) != 0) return Failure(errno);
  return FdResult{std::move(fd), 0};
}

std::uint16_t LocalPort(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return 0;
  return ntohs(addr.sin_port);
}

FdResult AcceptConnection(int listenFd, std::string& peer) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  int fd = -1;
  do {
    fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Failure(errno);
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  peer = std::string(text) + ":" + std::to_string(ntohs(addr.sin_port));
  CFd owned(fd);
  SetSendTimeout(owned.Get());
  return FdResult{std::move(owned), 0};
}

FdResult ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs) {
  sockaddr_in addr{};
  if (!FillAddress(address, port, addr)) return Failure(EINVAL);
  // Non-blocking, so that connect returns at once and the poll below sets the time limit.
  CFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Failure(errno);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Failure(errno);
    pollfd p{fd.Get(), POLLOUT, 0};
    int ready = 0;
    do {
      ready = ::poll(&p, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return Failure(ETIMEDOUT);
    if (ready < 0) return Failure(errno);
    // POLLOUT also reports a connect that failed; SO_ERROR tells a refused connection from an open
    // one.
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return Failure(errno);
    if (error != 0) return Failure(error);
  }
  // Back to blocking mode: otherwise SendAll would return EAGAIN as soon as the send buffer
  // filled, without waiting for kSendTimeoutMs.
  const int flags = fcntl(fd.Get(), F_GETFL);
  if (flags < 0 || fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return Failure(errno);
  SetSendTimeout(fd.Get());
  return FdResult{std::move(fd), 0};
}

// send may take only part of the bytes, so the loop goes on from sent. A send that times out with
// nothing written gives EAGAIN; on an error, part of bytes may already be on its way.
int SendAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    sent += static_cast<std::size_t>(n);
  }
  return 0;
}

// buffer must not be empty, since a receive into no space also returns 0 and would look like an
// orderly close.
ssize_t ReceiveSome(int fd, std::span<std::uint8_t> buffer, int& error) {
  ssize_t n = 0;
  do {
    n = ::recv(fd, buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  error = n < 0 ? errno : 0;
  return n;
}

}  // namespace tavelo_sim
