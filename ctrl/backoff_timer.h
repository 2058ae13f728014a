// CBackoffTimer: calls a function again and again while it is armed, first after kFirstDelay
// and then after twice the delay before, never more than kLongestDelay apart. Arm starts a
// series unless one runs (so that a call made by the series itself does not reset its
// back-off), Disarm ends it. The controller uses it to make again, while the bus is
// there, what a join could not make (the subscriptions, the Error Monitor member).
//
// Arm and Disarm may be called from any thread; the function runs on the timer's own thread
// (m_thread) and must not wait for the thread that calls Arm or Disarm. The destructor stops
// the thread and waits for a call in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class CBackoffTimer {
 public:
  static constexpr std::chrono::milliseconds kFirstDelay{500};
  // A join that failed is made within this long of the bus being able to take it.
  static constexpr std::chrono::milliseconds kLongestDelay{4000};

  explicit CBackoffTimer(std::function<void()> onDue);
  ~CBackoffTimer();
  CBackoffTimer(const CBackoffTimer&) = delete;
  CBackoffTimer& operator=(const CBackoffTimer&) = delete;

  void Arm();
  void Disarm();
  // Ends the series for good; later Arm calls do nothing. Waits for a call in progress.
  void Stop();

 private:
  void Run(std::stop_token stop);

  const std::function<void()> m_onDue;
  std::mutex m_lock;
  std::condition_variable_any m_changed;
  bool m_armed = false;        // under m_lock
  std::uint64_t m_series = 0;  // under m_lock: counts Arm calls, so that a new one restarts the delays
  std::jthread m_thread;       // last: started after, and stopped before, what it uses
};
