// Running the bus tools from a test: where the build put them (compile definitions set by
// this folder's CMakeLists), a run to its end with its output, and the split of a tool's
// "<time> rest" line. Owner thread only. Header-only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fstream>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/nats_server_fixture.h"

namespace tools_test {

inline const std::string kErrorMonitorProgram = TAVELO_ERROR_MONITOR_PROGRAM;
inline const std::string kRouterSendProgram = TAVELO_ROUTER_SEND_PROGRAM;
inline const std::string kRouterTapProgram = TAVELO_ROUTER_TAP_PROGRAM;
inline const std::string kTaveloSimProgram = TAVELO_SIM_PROGRAM;
inline const std::string kProxyStatusProgram = TAVELO_PROXY_STATUS_PROGRAM;
// The project's version, which every program's --version gives.
inline const std::string kProjectVersion = TAVELO_VERSION;

// Exit codes the tools share.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoBus = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIncomplete = 3;  // messages dropped, or --count not reached

struct RunResult {
  std::optional<int> exitCode;  // nullopt: still running at the deadline (then killed)
  std::vector<std::string> stdoutLines;
  std::vector<std::string> stderrLines;

  std::string Stderr() const {
    std::string text;
    for (const std::string& line : stderrLines) text += line + "\n";
    return text;
  }
  std::string Stdout() const {
    std::string text;
    for (const std::string& line : stdoutLines) text += line + "\n";
    return text;
  }
};

// Runs program to its end (10 s at most) and collects what it wrote. The output of these
// runs is small, so it waits in the pipes until the program has ended.
inline RunResult RunToEnd(const std::string& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& environment = {}) {
  RunResult result;
  test_support::ChildProcess child(program, args, test_support::ChildProcess::Output::kCapture, environment);
  result.exitCode = child.Wait(std::chrono::seconds(10));
  if (!result.exitCode) return result;
  while (auto line = child.ReadStdoutLine(std::chrono::seconds(5))) result.stdoutLines.push_back(*line);
  while (auto line = child.ReadStderrLine(std::chrono::seconds(5))) result.stderrLines.push_back(*line);
  return result;
}

// What follows a prefix of the given shape, where '9' stands for any decimal digit and
// every other character for itself; nullopt when the line does not start so.
inline std::optional<std::string> AfterShape(const std::string& line, std::string_view shape) {
  if (line.size() < shape.size()) return std::nullopt;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const bool digit = line[i] >= '0' && line[i] <= '9';
    if (shape[i] == '9' ? !digit : line[i] != shape[i]) return std::nullopt;
  }
  return line.substr(shape.size());
}

// The tools' RFC 3339 time stamp with milliseconds, before its zone offset ("+01:00", "-03:30").
inline constexpr std::string_view kTimeStampShape = "9999-99-99T99:99:99.999";

// "2025-01-02T10:11:12.345+01:00 rest" -> "rest"; nullopt when the line does not start with a
// time stamp with its offset and a blank.
inline std::optional<std::string> AfterTimeStamp(const std::string& line) {
  const std::optional<std::string> zone = AfterShape(line, kTimeStampShape);
  if (!zone || zone->empty() || (zone->front() != '+' && zone->front() != '-')) return std::nullopt;
  return AfterShape(zone->substr(1), "99:99 ");
}

// router-tap's RFC 3339 time stamp, for a tap run with TZ=UTC.
inline constexpr std::string_view kUtcRfc3339Shape = "9999-99-99T99:99:99.999+00:00";

// A loopback URL where no server listens.
inline std::string UrlWithNoServer() {
  return "nats://127.0.0.1:" + std::to_string(test_support::PickFreeLoopbackPort());
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace tools_test
