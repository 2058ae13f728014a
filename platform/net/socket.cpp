#include "platform/net/socket.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <utility>

CSocket::CSocket(CSocket&& other) noexcept : m_fd(std::exchange(other.m_fd, kInvalid)) {}

CSocket& CSocket::operator=(CSocket&& other) noexcept {
  if (this != &other) {
    Close();
    m_fd = std::exchange(other.m_fd, kInvalid);
  }
  return *this;
}

void CSocket::Close() noexcept {
  if (m_fd != kInvalid) {
    // Not retried on EINTR: on Linux the descriptor is released even then, and a retry
    // could close a number that another thread has just been given.
    ::close(std::exchange(m_fd, kInvalid));
  }
}

void CSocket::Abort() noexcept {
  if (m_fd == kInvalid) return;
  const linger reset{1, 0};
  ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

int CSocket::Release() noexcept { return std::exchange(m_fd, kInvalid); }

void CSocket::Shutdown() const noexcept {
  if (m_fd != kInvalid) ::shutdown(m_fd, SHUT_RDWR);
}

void IgnoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

CSocket CreateTcpSocket(int* error) {
  IgnoreSigpipeOnce();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (error) *error = fd < 0 ? errno : 0;
  return CSocket(fd);
}
