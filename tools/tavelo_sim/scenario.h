// What the simulator plays on its connection to the proxy's listener after the response
// message: the built-in scenario or one read from a script. Pure functions: safe on any
// thread.
//
// Script lines, one send each:
//   <delay-ms> <hex bytes>               e.g. "250 01 61 06 00 AA BB" (sent as written)
//   <delay-ms> maps <station> <text>     a MAPS text frame; \n \r \t \\ \xNN in the text
// The delay is the pause before the send, counted from the previous send (the first from
// the response message). Blank lines and lines starting with '#' are skipped; on a hex
// line a '#' starts a comment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "tools/tavelo_sim/sim_frames.h"

namespace tavelo_sim {

struct ScenarioStep {
  std::uint32_t delayMs = 0;
  Frame frame;
};
using Scenario = std::vector<ScenarioStep>;

inline constexpr std::uint32_t kMaxStepDelayMs = 3'600'000;

// 0x6101 training initiated response; a MAPS EAM text for TSEC-1 with a line break; a PBX
// data response with an SDN and three soft keys; 0x6102, which the proxy does not take
// from Tavelo. 200 ms apart.
Scenario BuiltInScenario();

struct ScriptError {
  std::size_t line = 0;  // 1-based
  std::string reason;
};

// Reads the whole script into `out`; on the first bad line returns its number and why.
std::optional<ScriptError> ParseScenarioScript(std::istream& in, Scenario& out);

}  // namespace tavelo_sim
