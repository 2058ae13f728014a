#include "platform/net/peer_events.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

CPeerEvents::CPeerEvents(const CSocket& socket) {
  if (!socket.Valid()) return;
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) return;
  // Level-triggered: bytes left unread or a close keep the set marked until they are gone.
  epoll_event interest{};
  interest.events = EPOLLIN | EPOLLRDHUP;  // errors and hang-ups are always reported
  if (::epoll_ctl(epoll, EPOLL_CTL_ADD, socket.Fd(), &interest) != 0) {
    ::close(epoll);
    return;
  }
  m_epoll = epoll;
}

CPeerEvents::~CPeerEvents() { Close(); }

CPeerEvents::CPeerEvents(CPeerEvents&& other) noexcept : m_epoll(std::exchange(other.m_epoll, -1)) {}

CPeerEvents& CPeerEvents::operator=(CPeerEvents&& other) noexcept {
  if (this != &other) {
    Close();
    m_epoll = std::exchange(other.m_epoll, -1);
  }
  return *this;
}

bool CPeerEvents::MayHaveNews() const {
  if (m_epoll < 0) return true;
  epoll_event event{};
  int ready = 0;
  do {
    ready = ::epoll_wait(m_epoll, &event, 1, 0);
  } while (ready < 0 && errno == EINTR);
  return ready != 0;  // an error counts as news: the socket's own poll then tells
}

void CPeerEvents::Close() noexcept {
  if (m_epoll >= 0) ::close(std::exchange(m_epoll, -1));
}
