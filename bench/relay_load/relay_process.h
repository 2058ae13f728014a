// The program under measurement as a child process: the real taveloproxy or the raw relay.
// Its standard output goes into a pipe that a drain thread of ours reads, and that thread can
// be told to stop reading for a while (a log reader that pauses). Standard error goes to a
// file for the failure report. What /proc says of a process: CPU time and resident memory.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace relay_load {

// utime + stime of the whole process (all its threads), in seconds; -1 when it is gone.
double ProcessCpuSeconds(pid_t pid);
// VmRSS in KiB; -1 when it is gone.
long ProcessRssKb(pid_t pid);

class CRelayProcess {
 public:
  // environment: "NAME=value" entries over ours ("NAME=" removes NAME). Throws std::runtime_error.
  CRelayProcess(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& environment, const std::string& stderrFile);
  ~CRelayProcess();  // SIGKILL and reap if still running
  CRelayProcess(const CRelayProcess&) = delete;
  CRelayProcess& operator=(const CRelayProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  void PauseReading(bool paused) { m_paused.store(paused); }
  std::uint64_t OutputBytes() const { return m_outputBytes.load(); }
  // The first bytes the program wrote (its startup), for a failure report.
  std::string OutputHead();
  // True once the output so far holds needle (looked for in what has been read).
  bool WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout);

  // SIGTERM and the time to the exit; nullopt when it did not end within the timeout (it is
  // then killed). status: the exit status, 128 + signal for a signal.
  struct StopResult {
    bool ended = false;
    int status = -1;
    double seconds = 0;
  };
  StopResult Terminate(std::chrono::milliseconds timeout);

 private:
  void Drain();

  pid_t m_pid = -1;
  int m_out = -1;
  std::atomic<bool> m_paused{false};
  std::atomic<bool> m_stop{false};
  std::atomic<std::uint64_t> m_outputBytes{0};
  std::mutex m_headLock;
  std::string m_head;   // the first kHeadBytes of the output
  std::string m_tail;   // the last bytes read, for needles that span two reads
  std::thread m_drain;
};

}  // namespace relay_load
