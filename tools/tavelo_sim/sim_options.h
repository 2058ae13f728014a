// The command line of tavelo-sim.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "wire/tavelo_ports.h"

namespace tavelo_sim {

struct SimOptions {
  std::string listenAddress = "127.0.0.1";
  std::uint16_t port = kPeerPort;             // 0 picks a free port (tests)
  std::uint16_t proxyPort = kListenerPort;    // the proxy's listener, always on 127.0.0.1
  std::string scriptPath;                     // empty: the built-in scenario
  bool once = false;                          // end when the proxy's connection closes
  std::uint32_t seconds = 0;                  // 0: run until SIGINT or SIGTERM
  bool connectAtStart = false;                // open the session without waiting for a request
  std::string recordPath;                     // empty: no record file
  std::string replayPath;                     // empty: play the scenario
};

struct OptionsResult {
  enum class Action { kRun, kHelp, kVersion, kError } action = Action::kRun;
  SimOptions options;
  std::string error;  // for kError: what was wrong, for a one-line message
};

// args: the arguments after the program name, read as every tool reads them (tool_options.h).
// Main thread only: getopt's state is global.
OptionsResult ParseSimOptions(std::span<const char* const> args);

// The --help text.
const char* SimUsage();

}  // namespace tavelo_sim
