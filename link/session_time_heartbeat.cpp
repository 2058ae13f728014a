#include "link/session_time_heartbeat.h"

#include <system_error>
#include <utility>

#include "wire/message_header.h"
#include "wire/reporter.h"
#include "wire/session_time_message.h"

CSessionTimeHeartbeat::CSessionTimeHeartbeat(IReporter& reporter, SendFn send, std::chrono::milliseconds period)
    : m_reporter(reporter), m_send(std::move(send)), m_period(period) {}

CSessionTimeHeartbeat::~CSessionTimeHeartbeat() { Stop(); }

void CSessionTimeHeartbeat::Enable() {
  {
    std::lock_guard lock(m_threadLock);
    if (!m_startTried && !m_stopped) {
      m_startTried = true;
      try {
        m_thread = std::jthread([this](std::stop_token stop) { Run(std::move(stop)); });
      } catch (const std::system_error&) {
        // Not reported and not retried: the flag below tells later calls that the start
        // has been made.
      }
    }
  }
  m_sessionTimeEnabled.store(true);
}

void CSessionTimeHeartbeat::Stop() {
  std::lock_guard lock(m_threadLock);
  m_stopped = true;
  if (!m_thread.joinable()) return;
  // The wait in Run watches the stop token itself, so the request ends the pause at once.
  m_thread.request_stop();
  m_thread.join();
}

void CSessionTimeHeartbeat::Run(std::stop_token stop) {
  const SessionTimeMessage message = BuildSessionTimeMessage();
  for (;;) {
    {
      std::unique_lock lock(m_waitLock);
      if (m_wake.wait_for(lock, stop, m_period, [] { return false; }); stop.stop_requested()) return;
    }
    if (!m_sessionTimeEnabled.load()) continue;
    m_reporter.Report("SENDING SESSION TIME", kStatusPane);
    if (m_send) m_send(message.data(), static_cast<std::int32_t>(message.size()));
  }
}
