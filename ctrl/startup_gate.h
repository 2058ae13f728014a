// CStartupGate: holds router deliveries until the startup's session start has finished, so
// that what other members send while the startup still tries to reach Tavelo follows the
// request message, in the bus's order, with the lines it would have had then. A delivery that
// waits holds the relay (and, behind it, the bus client's thread), so what comes meanwhile
// waits in the relay's bounded backlog and the subscriptions' queues, where it is counted if
// it does not fit.
//
// Wait runs on the delivery thread; Open on any thread, once or more. Wait returns true once
// the gate is open for deliveries, false once it has been opened for the end (the program is
// stopping: the delivery is not made).
#pragma once

#include <condition_variable>
#include <mutex>

class CStartupGate {
 public:
  enum class Opening { kDeliver, kEnd };

  bool Wait() {
    std::unique_lock lock(m_lock);
    m_opened.wait(lock, [this] { return m_open; });
    return m_opening == Opening::kDeliver;
  }
  void Open(Opening opening) {
    {
      std::lock_guard lock(m_lock);
      if (m_open && opening == Opening::kDeliver) return;  // the end stays the end
      m_open = true;
      m_opening = opening;
    }
    m_opened.notify_all();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_opened;
  bool m_open = false;                      // under m_lock
  Opening m_opening = Opening::kDeliver;    // under m_lock
};
