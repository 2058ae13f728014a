// ProgramRun: one of the system's programs run by an end-to-end test and followed through
// its standard output, the way an operator or a service manager follows it. Every line read
// is kept, so that a failing test can show what the program said. Owner thread only.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace e2e {

// Long enough for a sanitizer build on a loaded machine; a test that passes never waits it.
inline constexpr std::chrono::seconds kEventTimeout{10};

using LineMatch = std::function<bool(const std::string&)>;

// The line holds `needle` anywhere.
LineMatch Contains(std::string needle);
// A pane line of the proxy's standard output: "<kind>: <number>. <text>", the text whole.
LineMatch PaneLine(std::string kind, std::string text);
// The line ends with `tail` (the error monitor's lines begin with a time stamp).
LineMatch EndsWith(std::string tail);

class ProgramRun {
 public:
  // name: the program's file name in the build's bin folder. environment: "NAME=value"
  // entries over the test's own. Throws std::runtime_error when it cannot be started.
  ProgramRun(const std::string& name, const std::vector<std::string>& args,
             const std::vector<std::string>& environment = {});

  // Reads standard output up to the next line that matches, and returns it; nullopt when
  // none came within the timeout or the output ended. Lines passed on the way stay in
  // Lines() but are not looked at again.
  std::optional<std::string> WaitFor(const LineMatch& match, std::chrono::milliseconds timeout = kEventTimeout);
  std::optional<std::string> WaitFor(const std::string& needle, std::chrono::milliseconds timeout = kEventTimeout) {
    return WaitFor(Contains(needle), timeout);
  }
  // The same on standard error: reads its lines up to the next that holds needle.
  std::optional<std::string> WaitForStderr(const std::string& needle, std::chrono::milliseconds timeout = kEventTimeout);
  // Like WaitFor, but returns every line read up to and including the match.
  std::optional<std::vector<std::string>> LinesUntil(const LineMatch& match,
                                                     std::chrono::milliseconds timeout = kEventTimeout);

  // What the program wrote so far, standard output and error, for a failure message.
  std::string Transcript();

  // Exit status (128 + signal for a signal); nullopt while it still runs at the deadline.
  std::optional<int> Wait(std::chrono::milliseconds timeout = kEventTimeout) { return m_process->Wait(timeout); }
  void Signal(int signal) { m_process->Signal(signal); }
  pid_t Pid() const { return m_process->Pid(); }

 private:
  std::string m_name;
  std::unique_ptr<test_support::ChildProcess> m_process;
  std::vector<std::string> m_lines;
  std::vector<std::string> m_errorLines;
};

// The full path of a program of this build (taveloproxy, tavelo-sim, router-send, ...).
std::string BuiltProgram(const std::string& name);

}  // namespace e2e
