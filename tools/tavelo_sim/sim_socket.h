// The few socket operations the simulator needs, over descriptors held in a move-only
// owner. Every call is made by the simulator's one loop thread; errors come back as errno
// values, never as exceptions. Sends never raise SIGPIPE (MSG_NOSIGNAL).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>

namespace tavelo_sim {

// Owns one descriptor and closes it once.
class CFd {
 public:
  CFd() = default;
  explicit CFd(int fd) : m_fd(fd) {}
  CFd(CFd&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  CFd& operator=(CFd&& other) noexcept;
  CFd(const CFd&) = delete;
  CFd& operator=(const CFd&) = delete;
  ~CFd() { Close(); }

  int Get() const { return m_fd; }
  explicit operator bool() const { return m_fd >= 0; }
  void Close();

 private:
  int m_fd = -1;
};

struct FdResult {
  CFd fd;
  int error = 0;  // errno when fd is empty
};

// A listening TCP socket on address:port (port 0: a free one), SO_REUSEADDR so that a
// restarted simulator binds while old connections linger, and still refuses a second
// listener.
FdResult ListenTcp(const std::string& address, std::uint16_t port);
// The port a socket is bound to, 0 when it can't be told.
std::uint16_t LocalPort(int fd);
// One accepted connection; peer gets "a.b.c.d:port".
FdResult AcceptConnection(int listenFd, std::string& peer);
// A connection to address:port that fails within timeoutMs rather than the system's
// minutes; a fresh socket on every call.
FdResult ConnectTcp(const std::string& address, std::uint16_t port, int timeoutMs);
// Writes every byte or returns the errno of the failed call. A send blocks at most
// kSendTimeoutMs, so a peer that stops reading cannot hold the simulator for good.
int SendAll(int fd, std::span<const std::uint8_t> bytes);
// One receive: >0 bytes, 0 for an orderly close, -1 with error set.
ssize_t ReceiveSome(int fd, std::span<std::uint8_t> buffer, int& error);

inline constexpr int kSendTimeoutMs = 5000;

}  // namespace tavelo_sim
