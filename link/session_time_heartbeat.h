// CSessionTimeHeartbeat: once Tavelo has answered the request, C_MSG_ID_SESSION_TIME goes
// to Tavelo about every period (1000 ms): a pause, then, while enabled, the report
// "SENDING SESSION TIME" and the 24-byte message. The pause lies between one send and the
// next check, so the period is the pause plus the time that the report and the send take.
//
// Threads: Enable runs on the listener thread (the handler of Tavelo's response), Enabled
// on any thread, Stop on the window thread at shutdown. The heartbeat thread calls the
// reporter and send; both must be safe from it and outlive the heartbeat.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

#include "wire/reporter.h"

inline constexpr std::chrono::milliseconds kSessionTimePeriod{1000};

class CSessionTimeHeartbeat {
 public:
  using SendFn = std::function<bool(const std::uint8_t* block, std::int32_t size)>;

  CSessionTimeHeartbeat(IReporter& reporter, SendFn send, std::chrono::milliseconds period = kSessionTimePeriod);
  ~CSessionTimeHeartbeat();
  CSessionTimeHeartbeat(const CSessionTimeHeartbeat&) = delete;
  CSessionTimeHeartbeat& operator=(const CSessionTimeHeartbeat&) = delete;

  // The first call starts the thread; every call then sets m_sessionTimeEnabled. A thread
  // that fails to start is not tried again (the flag is set all the same), and after Stop
  // no thread starts.
  void Enable();
  bool Enabled() const { return m_sessionTimeEnabled.load(); }

  // Wakes the thread from its pause and joins it. Idempotent.
  void Stop();

 private:
  void Run(std::stop_token stop);

  IReporter& m_reporter;
  SendFn m_send;
  const std::chrono::milliseconds m_period;

  std::atomic<bool> m_sessionTimeEnabled{false};
  std::mutex m_threadLock;  // guards m_startTried, m_stopped and the start and join of m_thread
  bool m_startTried = false;
  bool m_stopped = false;

  std::mutex m_waitLock;
  std::condition_variable_any m_wake;
  std::jthread m_thread;  // last: stopped before the members it uses go away
};
