/*
 * Turns SIGTERM and SIGINT into callbacks from Qt's event loop: the same signal set is blocked in
 * the thread mask and read through a signalfd watched by a socket notifier.
 */
#include "app/stop_signals.h"

#include <cerrno>
#include <csignal>
#include <utility>

#include <QSocketNotifier>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

bool BlockStopSignals() {
  const sigset_t set = StopSignalSet();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

CStopSignals::CStopSignals(std::function<void()> onStop) : m_onStop(std::move(onStop)) {
  const sigset_t set = StopSignalSet();
  m_fd = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  // Without a descriptor there is no notifier, so onStop never runs.
  if (m_fd < 0) return;
  m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { OnReadable(); });
}

CStopSignals::~CStopSignals() {
  // The notifier goes first, so that it never watches a closed descriptor.
  m_notifier.reset();
  if (m_fd >= 0) ::close(m_fd);
}

void CStopSignals::OnReadable() {
  signalfd_siginfo info;
  // With both signals pending, one activation calls m_onStop twice; SFD_NONBLOCK then ends the
  // loop instead of blocking the event loop.
  for (;;) {
    const ssize_t n = ::read(m_fd, &info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof info)) return;  // drained (EAGAIN)
    if (m_onStop) m_onStop();
  }
}
