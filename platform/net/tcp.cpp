#include "platform/net/tcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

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
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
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
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &outcome, &length) != 0) return errno;
    return outcome;
  }
}

}  // namespace

bool SocketConnect(const CSocket& socket, const Ipv4Endpoint& peer, std::chrono::milliseconds timeout, int* error) {
  if (!socket.Valid()) return Fail(error, EBADF);
  const int fd = socket.Fd();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return Fail(error, errno);

  const sockaddr_in address = ToSockaddr(peer);
  int outcome = 0;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINTR leaves the connect running in the background, as EINPROGRESS does.
    outcome = (errno == EINPROGRESS || errno == EINTR) ? WaitForConnect(fd, timeout) : errno;
  }
  if (::fcntl(fd, F_SETFL, flags) != 0 && outcome == 0) outcome = errno;
  return outcome == 0 ? Succeed(error) : Fail(error, outcome);
}

bool SocketSendAll(const CSocket& socket, const std::uint8_t* data, std::size_t size, int* error) {
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t count = ::send(socket.Fd(), data + sent, size - sent, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return Fail(error, errno);
    }
    sent += static_cast<std::size_t>(count);
  }
  return Succeed(error);
}

std::ptrdiff_t SocketReceive(const CSocket& socket, std::uint8_t* buffer, std::size_t capacity, int* error) {
  for (;;) {
    const ssize_t count = ::recv(socket.Fd(), buffer, capacity, 0);
    if (count < 0 && errno == EINTR) continue;
    if (error) *error = count < 0 ? errno : 0;
    return count;
  }
}

bool SocketBindListener(const CSocket& socket, const Ipv4Endpoint& local, int* error) {
  const int on = 1;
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
    socklen_t length = sizeof address;
    const int fd = ::accept4(listener.Fd(), reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    if (fd < 0 && errno == EINTR) continue;
    if (error) *error = fd < 0 ? errno : 0;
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
