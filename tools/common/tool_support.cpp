/*
 * Feeds the bus options into the environment and lets a tool wait for its end. ApplyBusCommandLine
 * must run before ToolBusOptions, which reads the variables it sets. The waits take SIGINT,
 * SIGTERM and SIGUSR1 synchronously, so BlockEndSignals has to come first, before other threads
 * start and inherit the signal mask; unblocked, these signals would by default end the process.
 * RequestEnd sends SIGUSR1 to finish a wait from inside the program.
 */
#include "tools/common/tool_support.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace {

struct BusFlag {
  int key;
  const char* name;
  const char* variable;
};
// The variables that BusOptionsFromEnvironment reads, by the option that stands over each.
const BusFlag kBusFlags[] = {
    {kServerOptionKey, "server", "CORVALE_BUS_URL"},        {kCredsOptionKey, "creds", "CORVALE_BUS_CREDS"},
    {kTlsCaOptionKey, "tls-ca", "CORVALE_BUS_TLS_CA"},      {kTlsCertOptionKey, "tls-cert", "CORVALE_BUS_TLS_CERT"},
    {kTlsKeyOptionKey, "tls-key", "CORVALE_BUS_TLS_KEY"},
};

// The signal descriptor of one wait.
struct SignalDescriptor {
  explicit SignalDescriptor(const sigset_t& set) : fd(signalfd(-1, &set, SFD_CLOEXEC)) {}
  ~SignalDescriptor() {
    if (fd >= 0) close(fd);
  }
  SignalDescriptor(const SignalDescriptor&) = delete;
  SignalDescriptor& operator=(const SignalDescriptor&) = delete;
  const int fd;
};

sigset_t EndSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR1);
  return set;
}

}  // namespace

std::optional<int> ApplyBusCommandLine(const ParsedCommandLine& line, std::string_view tool) {
  for (const ParsedOption& option : line.options) {
    for (const BusFlag& flag : kBusFlags) {
      if (flag.key != option.key) continue;
      // An empty value would quietly give the default instead of what was asked for.
      if (option.value.empty()) {
        return ReportUsageError(tool, std::string("--") + flag.name + " takes " +
                                          (flag.key == kServerOptionKey ? "a server URL" : "a file name"));
      }
      // Replaces a value already set, so the command line wins over the environment and the last
      // of a repeated option wins.
      setenv(flag.variable, option.value.c_str(), 1);
    }
  }
  return std::nullopt;
}

BusOptions ToolBusOptions(const char* tool) {
  BusOptions options = BusOptionsFromEnvironment();
  options.clientName = tool;
  return options;
}

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

EndWait WaitForEndOrClosedOutput(std::chrono::milliseconds timeout) {
  sigset_t set = EndSignals();
  const SignalDescriptor signals(set);
  // Without a descriptor only the signals can be waited for; a closed output goes unnoticed.
  if (signals.fd < 0) return WaitForEndFor(timeout) ? EndWait::kEndSignal : EndWait::kTimeout;
  // A pipe's writing end reports POLLERR once its reader has gone; a terminal or a file never.
  pollfd fds[2] = {{signals.fd, POLLIN, 0}, {STDOUT_FILENO, 0, 0}};
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  EndWait result = EndWait::kTimeout;
  while (true) {
    // Worked out anew each round, so an interrupted poll does not extend the timeout.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    const int ready = poll(fds, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    // poll skips a negative descriptor; left as it was, it would make each poll return at once.
    if ((fds[1].revents & POLLNVAL) != 0) fds[1].fd = -1;  // no standard output at all: nothing to watch
    // Looked at before the signal, so when both are ready the closed output wins and the signal
    // stays pending.
    if ((fds[1].revents & (POLLERR | POLLHUP)) != 0) {
      result = EndWait::kOutputClosed;
      break;
    }
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info{};
      if (read(signals.fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        result = EndWait::kEndSignal;
        break;
      }
    }
  }
  return result;
}

void BlockEndSignals() {
  sigset_t set = EndSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForEnd() {
  sigset_t set = EndSignals();
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
}

// Sent to the whole process while blocked, the signal stays pending until a wait takes it, even if
// none has begun.
void RequestEnd() { kill(getpid(), SIGUSR1); }

bool WaitForEndFor(std::chrono::milliseconds timeout) {
  sigset_t set = EndSignals();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Split for timespec: 1500 ms left become 1 s and 500000000 ns.
    timespec wait{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    if (sigtimedwait(&set, nullptr, &wait) > 0) return true;
    // EAGAIN means the time ran out, EINTR that another signal's handler ran; both go back to
    // check the deadline.
    if (errno != EINTR && errno != EAGAIN) return false;
  }
}
