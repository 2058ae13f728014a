// A program run by a test as a child process, with its stdout and stderr on pipes that the
// test reads line by line with a deadline. The child is killed (SIGKILL) and reaped when the
// object goes, and also when the test process itself dies (PR_SET_PDEATHSIG). Owner thread
// only. Header-only, for the integration and end-to-end tests.
//
// The child's environment is the test's, with the "NAME=value" entries of `environment`
// put over it ("NAME=" removes NAME), so that a test never has to setenv in a process
// whose other threads (the NATS client's) may read the environment meanwhile.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

// The full path of an installed program: PATH first, then the sbin folders that a normal
// user's PATH often lacks (nats-server lives in /usr/sbin). Empty when it is not installed.
inline std::string FindProgram(const std::string& name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::string list = path;
    std::size_t start = 0;
    while (start <= list.size()) {
      std::size_t colon = list.find(':', start);
      if (colon == std::string::npos) colon = list.size();
      if (colon > start) folders.push_back(list.substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const char* folder : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin", "/sbin", "/bin"}) {
    folders.emplace_back(folder);
  }
  for (const std::string& folder : folders) {
    std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// The environment of this process with the "NAME=value" entries of overrides put over it
// ("NAME=" removes NAME). Built before a fork: the child may only make async-signal-safe calls.
inline std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> merged;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const std::string& o : overrides) overridden = overridden || nameOf(o) == nameOf(entry);
    if (!overridden) merged.push_back(std::move(entry));
  }
  for (const std::string& o : overrides) {
    if (o.size() > nameOf(o).size() + 1) merged.push_back(o);
  }
  return merged;
}

// The null-terminated array of pointers that execve takes; valid while strings lives unchanged.
inline std::vector<char*> ExecArray(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& text : strings) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// First steps of a forked child before its execve: it dies with parent (also when parent has
// gone already) and starts with no signal blocked, whatever the parent's threads block.
inline void PrepareForkedChild(pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

class ChildProcess {
 public:
  // kDiscard sends the child's output to /dev/null: for a long-lived helper (a server) whose
  // output nobody reads, which would otherwise block once the pipe is full.
  enum class Output { kCapture, kDiscard };

  // Starts program (a path) with args; throws std::runtime_error when it cannot be started.
  ChildProcess(const std::string& program, const std::vector<std::string>& args,
               Output output = Output::kCapture, const std::vector<std::string>& environment = {}) {
    if (access(program.c_str(), X_OK) != 0) throw std::runtime_error("program not found: " + program);
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipe2(err, O_CLOEXEC) != 0) {
      close(out[0]);
      close(out[1]);
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argvStrings;
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv = ExecArray(argvStrings);
    std::vector<std::string> envStrings = MergedEnvironment(environment);
    std::vector<char*> envp = ExecArray(envStrings);

    pid_t parent = getpid();
    m_pid = fork();
    if (m_pid < 0) {
      for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
      throw std::runtime_error("fork failed");
    }
    if (m_pid == 0) {
      PrepareForkedChild(parent);
      if (output == Output::kDiscard) {
        int devNull = open("/dev/null", O_WRONLY);
        dup2(devNull, STDOUT_FILENO);
        dup2(devNull, STDERR_FILENO);
      } else {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
      }
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
  }

  ~ChildProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return m_pid; }
  void Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
  }

  // The next whole line of stdout (or stderr) without its LF; nullopt at the deadline or at
  // the end of the stream.
  std::optional<std::string> ReadStdoutLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return ReadLine(m_out, m_outBuffer, timeout);
  }
  std::optional<std::string> ReadStderrLine(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return ReadLine(m_err, m_errBuffer, timeout);
  }
  // Reads stdout lines until one contains needle; the lines read on the way are dropped.
  std::optional<std::string> WaitForStdout(const std::string& needle,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor(m_out, m_outBuffer, needle, timeout);
  }
  std::optional<std::string> WaitForStderr(const std::string& needle,
                                           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return WaitFor(m_err, m_errBuffer, needle, timeout);
  }

  // The exit status (or 128 + signal) once the child ends; nullopt at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (m_pid <= 0) return m_status;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      int status = 0;
      pid_t done = waitpid(m_pid, &status, WNOHANG);
      if (done == m_pid) {
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

 private:
  static std::optional<std::string> ReadLine(int fd, std::string& buffer, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (std::size_t lf = buffer.find('\n'); lf != std::string::npos) {
        std::string line = buffer.substr(0, lf);
        buffer.erase(0, lf + 1);
        return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      int ready = poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      char chunk[4096];
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

  static std::optional<std::string> WaitFor(int fd, std::string& buffer, const std::string& needle,
                                            std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto line = ReadLine(fd, buffer, left);
      if (!line) return std::nullopt;
      if (line->find(needle) != std::string::npos) return line;
    }
  }

  pid_t m_pid = -1;
  int m_out = -1;
  int m_err = -1;
  std::string m_outBuffer;
  std::string m_errBuffer;
  std::optional<int> m_status;
};

}  // namespace test_support
