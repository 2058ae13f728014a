/*
 * One worker thread sleeps until it is armed, then calls the function with growing pauses; Arm,
 * Disarm and the stop reach it through m_lock and m_changed.
 */
#include "ctrl/backoff_timer.h"

#include <algorithm>
#include <utility>

CBackoffTimer::CBackoffTimer(std::function<void()> onDue)
    : m_onDue(std::move(onDue)), m_thread([this](std::stop_token stop) { Run(stop); }) {}

CBackoffTimer::~CBackoffTimer() { Stop(); }

void CBackoffTimer::Arm() {
  std::lock_guard lock(m_lock);
  if (m_armed) return;
  m_armed = true;
  ++m_series;
  m_changed.notify_all();
}

void CBackoffTimer::Disarm() {
  std::lock_guard lock(m_lock);
  m_armed = false;
  m_changed.notify_all();
}

void CBackoffTimer::Stop() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

void CBackoffTimer::Run(std::stop_token stop) {
  std::unique_lock lock(m_lock);
  while (!stop.stop_requested()) {
    if (!m_changed.wait(lock, stop, [this] { return m_armed; })) return;
    // Remembered so that a Disarm and a new Arm that both come before this thread wakes still end
    // the old series.
    const std::uint64_t series = m_series;
    auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstDelay);
    while (m_armed && m_series == series) {
      // Woken early only by Disarm, a new Arm or the stop.
      if (m_changed.wait_for(lock, stop, delay, [&] { return !m_armed || m_series != series; })) break;
      // The wait gives false for a timeout and for a stop alike, so only this check keeps a stop
      // from making one more call.
      if (stop.stop_requested()) return;
      lock.unlock();
      m_onDue();
      lock.lock();
      // The pauses run 500, 1000, 2000, 4000 and then stay at 4000 ms.
      delay = std::min(delay * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLongestDelay));
    }
  }
}
