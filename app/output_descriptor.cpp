/*
 * Chooses one of four write modes from the descriptor's file type at construction and keeps it for
 * the object's life. WriteSome makes one attempt in that mode. After 0 or a short count, the
 * caller offers the remaining bytes again, with WaitForRoom as the pause between attempts.
 */
#include "app/output_descriptor.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

COutputDescriptor::COutputDescriptor(int fd) : m_fd(fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;  // written as it is; a bad descriptor shows as broken
  const int flags = ::fcntl(fd, F_GETFL);
  // A socket cannot be reopened through /proc, but send takes its non-blocking flag per call.
  if (S_ISSOCK(st.st_mode)) {
    m_mode = Mode::kSocket;
  } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
    if (flags >= 0 && (flags & O_NONBLOCK)) {
      m_mode = Mode::kOwnNonBlocking;  // already so; poll and EAGAIN do the rest
      return;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    m_ownFd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_ownFd >= 0) {
      m_fd = m_ownFd;
      m_mode = Mode::kOwnNonBlocking;
    } else {
      m_mode = Mode::kPollThenChunk;
    }
  }
}

COutputDescriptor::~COutputDescriptor() {
  // Closes only the second description; the caller's descriptor stays open.
  if (m_ownFd >= 0) ::close(m_ownFd);
}

std::ptrdiff_t COutputDescriptor::WriteSome(std::string_view data) {
  // Empty data gives the same 0 as a full descriptor.
  if (data.empty()) return 0;
  std::size_t size = data.size();
  if (m_mode == Mode::kPollThenChunk) {
    pollfd p{m_fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) return kBroken;
    if (ready == 0) return 0;
    // With Linux's PIPE_BUF of 4096, 10000 bytes offered go out as 4096 at most.
    size = std::min<std::size_t>(size, PIPE_BUF);
  }
  for (;;) {
    const ssize_t n = m_mode == Mode::kSocket ? ::send(m_fd, data.data(), size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                              : ::write(m_fd, data.data(), size);
    if (n >= 0) return n;
    // Interrupted before any byte was taken, so repeating duplicates nothing.
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return kBroken;
  }
}

bool COutputDescriptor::WaitForRoom(std::chrono::milliseconds timeout) {
  if (m_mode == Mode::kPlain) return true;
  pollfd p{m_fd, POLLOUT, 0};
  // A negative timeout would make poll wait indefinitely.
  const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
  return ready != 0;  // room, an error or a signal: the next WriteSome tells which
}
