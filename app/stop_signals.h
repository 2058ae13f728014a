// SIGTERM and SIGINT as events of the window thread's loop, so that they end the program as
// OK does. The signals are blocked in every thread (BlockStopSignals, first thing in main,
// before any thread exists, so that threads inherit the mask) and read from a signalfd on
// the window thread; no code runs in signal context. A signal that arrives before the event
// loop runs stays pending and is acted on once it does.
//
// CStopSignals: construct, use and destroy on the window thread.
#pragma once

#include <functional>
#include <memory>

class QSocketNotifier;

// Blocks SIGTERM and SIGINT in the calling thread (and so in every thread it starts).
// False when the mask cannot be set.
bool BlockStopSignals();

class CStopSignals {
 public:
  // onStop runs on the window thread once per signal read.
  explicit CStopSignals(std::function<void()> onStop);
  ~CStopSignals();
  CStopSignals(const CStopSignals&) = delete;
  CStopSignals& operator=(const CStopSignals&) = delete;

  bool IsValid() const { return m_fd >= 0; }

 private:
  void OnReadable();

  std::function<void()> m_onStop;
  int m_fd = -1;  // the signalfd, owned
  std::unique_ptr<QSocketNotifier> m_notifier;
};
