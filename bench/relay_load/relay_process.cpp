/*
 * Starts a child program, collects its standard output on a background thread, and reads a
 * process's CPU time and resident memory from /proc. The constructor forks and execs, then leaves
 * the read end of a pipe to Drain, which keeps a byte count, the start of the output and its most
 * recent bytes. OutputHead and WaitForOutput look at that text under m_headLock, while pause and
 * stop requests reach the thread through atomics. Terminate and the destructor both reap the
 * child; m_pid at -1 means there is nothing left to signal.
 */
#include "bench/relay_load/relay_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace relay_load {
namespace {

constexpr std::size_t kHeadBytes = 16384;
constexpr std::size_t kTailBytes = 4096;
constexpr int kPausePollMs = 5;

}  // namespace

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return -1;
  // The command name may hold blanks and parentheses: the fields start after the last ')'.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  // Skipping two characters passes the ')' and the blank after it: from "7 (a b) S 1" the stream
  // starts at "S".
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  // Field 3 (state) comes first; utime is field 14 and stime 15.
  unsigned long long utime = 0, stime = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14) utime = std::stoull(field);
    if (number == 15) stime = std::stoull(field);
  }
  // The kernel counts in clock ticks: at 100 ticks a second, utime 200 and stime 50 give 2.5
  // seconds.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long ProcessRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // stol skips the blanks before the number and stops at the unit after it.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

CRelayProcess::CRelayProcess(const std::string& program, const std::vector<std::string>& args,
                             const std::vector<std::string>& environment, const std::string& stderrFile) {
  if (access(program.c_str(), X_OK) != 0) throw std::runtime_error("program not found: " + program);
  int out[2];
  // dup2 does not pass on the close-on-exec flag, so the new program holds the pipe only as its
  // standard output.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argvStrings{program};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  // Both pointer arrays are built before the fork, since allocating in the child of a threaded
  // process can hang on a heap lock another thread held.
  std::vector<char*> argv = test_support::ExecArray(argvStrings);
  std::vector<std::string> envStrings = test_support::MergedEnvironment(environment);
  std::vector<char*> envp = test_support::ExecArray(envStrings);

  const pid_t parent = getpid();
  m_pid = fork();
  if (m_pid < 0) {
    close(out[0]);
    close(out[1]);
    throw std::runtime_error("fork failed");
  }
  if (m_pid == 0) {
    test_support::PrepareForkedChild(parent);
    const int err = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out[1], STDOUT_FILENO);
    if (err >= 0) dup2(err, STDERR_FILENO);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // While the parent held a write end too, read would not report the end of the output when the
  // child exits.
  close(out[1]);
  m_out = out[0];
  m_drain = std::thread([this] { Drain(); });
}

CRelayProcess::~CRelayProcess() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  m_stop.store(true);
  // The join comes before the close because Drain still polls and reads m_out until it returns.
  if (m_drain.joinable()) m_drain.join();
  if (m_out >= 0) close(m_out);
}

void CRelayProcess::Drain() {
  char chunk[65536];
  while (!m_stop.load()) {
    if (m_paused.load()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPausePollMs));
      continue;
    }
    pollfd p{m_out, POLLIN, 0};
    // The 50 ms limit lets a silent program's drain thread notice m_stop and m_paused.
    const int ready = poll(&p, 1, 50);
    if (ready <= 0) continue;
    const ssize_t n = read(m_out, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the program ended
    m_outputBytes.fetch_add(static_cast<std::uint64_t>(n));
    std::lock_guard lock(m_headLock);
    // The head fills once and then stays: with 16000 bytes held, a read of 1000 adds just 384.
    if (m_head.size() < kHeadBytes) m_head.append(chunk, std::min(static_cast<std::size_t>(n), kHeadBytes - m_head.size()));
    m_tail.append(chunk, static_cast<std::size_t>(n));
    if (m_tail.size() > kTailBytes) m_tail.erase(0, m_tail.size() - kTailBytes);
  }
}

std::string CRelayProcess::OutputHead() {
  std::lock_guard lock(m_headLock);
  return m_head;
}

bool CRelayProcess::WaitForOutput(const std::string& needle, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(m_headLock);
      if (m_head.find(needle) != std::string::npos || m_tail.find(needle) != std::string::npos) return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

CRelayProcess::StopResult CRelayProcess::Terminate(std::chrono::milliseconds timeout) {
  StopResult result;
  if (m_pid <= 0) return result;
  const auto start = std::chrono::steady_clock::now();
  kill(m_pid, SIGTERM);
  while (std::chrono::steady_clock::now() - start < timeout) {
    int status = 0;
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      result.ended = true;
      // A program ended by SIGTERM (15) itself gives 143; one whose exec failed gives 127.
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The pid is reaped and may be reused, so the destructor must not signal it.
      m_pid = -1;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  kill(m_pid, SIGKILL);
  waitpid(m_pid, nullptr, 0);
  m_pid = -1;
  return result;
}

}  // namespace relay_load
