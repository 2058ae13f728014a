#include "app/startup_stop_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <utility>

CStartupStopWatch::CStartupStopWatch(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // A signalfd of its own: polling it shows a pending signal without taking it from the
  // event loop's.
  m_signalFd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  m_wakeFd = ::eventfd(0, EFD_CLOEXEC);
  if (m_signalFd < 0 || m_wakeFd < 0) return;  // no watch: the signal waits for the loop, as before
  // The thread inherits the caller's mask, in which both signals are blocked.
  m_thread = std::thread([this] { Run(); });
}

CStartupStopWatch::~CStartupStopWatch() {
  if (m_thread.joinable()) {
    const std::uint64_t one = 1;
    while (::write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  if (m_signalFd >= 0) ::close(m_signalFd);
  if (m_wakeFd >= 0) ::close(m_wakeFd);
}

void CStartupStopWatch::Run() {
  pollfd fds[2] = {{m_signalFd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      if (m_onStop) m_onStop();
      return;
    }
  }
}
