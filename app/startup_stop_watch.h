// CStartupStopWatch: a stop signal (SIGTERM, SIGINT) that arrives while the window thread
// is inside the controller's startup cannot reach the event loop before the startup
// returns, and the startup's connection attempts to an absent Tavelo pause a second each.
// The watch sees such a signal at once, on a thread of its own, and calls onStop, which cuts
// the startup's waits short. It does not take the signal: the event loop still reads it
// and ends the program as OK does.
//
// Construct and destroy on the window thread, around the startup; the destructor stops and
// joins the thread. onStop runs on the watch's thread, at most once, and must be safe there.
#pragma once

#include <functional>
#include <thread>

class CStartupStopWatch {
 public:
  explicit CStartupStopWatch(std::function<void()> onStop);
  ~CStartupStopWatch();
  CStartupStopWatch(const CStartupStopWatch&) = delete;
  CStartupStopWatch& operator=(const CStartupStopWatch&) = delete;

 private:
  void Run();

  std::function<void()> m_onStop;
  int m_signalFd = -1;  // owned; readable while a stop signal is pending
  int m_wakeFd = -1;    // owned eventfd: the destructor's stop request
  std::thread m_thread;
};
