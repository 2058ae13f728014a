#include "app/exit_guard.h"

#include <unistd.h>

#include "app/stdout_line_writer.h"
#include "platform/diag/diagnostics.h"

namespace {

// What the guard gives the standard-output writer for the lines it still holds: a reader
// that keeps up takes them in milliseconds.
constexpr std::chrono::milliseconds kLastLinesTime{100};

}  // namespace

CExitGuard::~CExitGuard() {
  {
    std::lock_guard lock(m_lock);
    m_disarmed = true;
  }
  m_done.notify_all();
  if (m_thread.joinable()) m_thread.join();
}

void CExitGuard::Arm(std::chrono::milliseconds bound) {
  if (m_thread.joinable()) return;
  m_thread = std::thread([this, bound] { Run(bound); });
}

void CExitGuard::Run(std::chrono::milliseconds bound) {
  std::unique_lock lock(m_lock);
  if (m_done.wait_for(lock, bound, [this] { return m_disarmed; })) return;
  lock.unlock();
  m_output.Flush(kLastLinesTime);
  Diagnose("the end did not finish within %lld ms (a bus server that does not answer holds it up): ending now",
           static_cast<long long>(bound.count()));
  // The process ends here, with the threads that still wait: nothing they hold is written
  // anywhere that outlives it but the lines already out.
  _exit(0);
}
