// CExitGuard: the last word on how long the program's end may take. Armed when the stop
// begins (OK, SIGTERM, SIGINT); should the orderly end not be over within its bound, the
// guard's thread writes out what standard output still holds (briefly), says on standard
// error that it ends the program, and ends it with exit status 0. The orderly end settles
// the bus first and bounds every wait, so the guard is a net for what no bound covers (a
// library call that waits for a server that has stopped reading, say), not the way out.
//
// Arm may be called once, from the window thread; the destructor disarms and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

class CStdoutLineWriter;

class CExitGuard {
 public:
  explicit CExitGuard(CStdoutLineWriter& output) : m_output(output) {}
  ~CExitGuard();
  CExitGuard(const CExitGuard&) = delete;
  CExitGuard& operator=(const CExitGuard&) = delete;

  void Arm(std::chrono::milliseconds bound);

 private:
  void Run(std::chrono::milliseconds bound);

  CStdoutLineWriter& m_output;
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_disarmed = false;  // under m_lock
  std::thread m_thread;
};
