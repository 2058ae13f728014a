// tavelo-sim: a stand-in for the Tavelo simulation server. See SimUsage() for the command
// line. One thread: SIGINT, SIGTERM and SIGUSR1 are blocked and read from a signalfd by the loop.
#include <signal.h>
#include <sys/signalfd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>
#include <span>

#include "tools/common/record_file.h"
#include "tools/common/tool_options.h"
#include "tools/tavelo_sim/frame_record.h"
#include "tools/tavelo_sim/scenario.h"
#include "tools/tavelo_sim/sim_options.h"
#include "tools/tavelo_sim/tavelo_sim.h"

namespace {

// For failures of signals and sockets. Arguments and files that cannot be used, the record file
// included, exit with kExitUsage instead.
constexpr int kExitRuntimeError = 1;

}  // namespace

// The order is deliberate: options, script and replay file are read and checked before the record
// file is created, and the port is opened last. A refused input thus ends the program with no
// record file made and no connection accepted.
int main(int argc, char** argv) {
  using namespace tavelo_sim;
  const OptionsResult parsed =
      ParseSimOptions(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (parsed.action == OptionsResult::Action::kHelp) {
    std::fputs(SimUsage(), stdout);
    return 0;
  }
  if (parsed.action == OptionsResult::Action::kVersion) {
    std::fputs(ToolVersionText("tavelo-sim").c_str(), stdout);
    return 0;
  }
  if (parsed.action == OptionsResult::Action::kError) return ReportUsageError("tavelo-sim", parsed.error);
  const SimOptions& options = parsed.options;

  Scenario scenario;
  // With --replay this path is empty, since ParseSimOptions refuses the two together, so the
  // built-in scenario is loaded and passed on beside the replay.
  if (options.scriptPath.empty()) {
    scenario = BuiltInScenario();
  } else {
    std::ifstream script(options.scriptPath, std::ios::binary);
    if (!script) {
      std::fprintf(stderr, "tavelo-sim: cannot open script %s: %s\n", options.scriptPath.c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    if (auto error = ParseScenarioScript(script, scenario)) {
      std::fprintf(stderr, "tavelo-sim: %s:%zu: %s\n", options.scriptPath.c_str(), error->line,
                   error->reason.c_str());
      return kExitUsage;
    }
  }

  // Optional, so that a record file without tx frames (an empty list, still handed to the
  // simulator) differs from no --replay at all.
  std::optional<std::vector<ReplayStep>> replay;
  if (!options.replayPath.empty()) {
    std::ifstream in(options.replayPath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "tavelo-sim: cannot open the record file %s: %s\n", options.replayPath.c_str(),
                   std::strerror(errno));
      return kExitUsage;
    }
    std::vector<FrameRecord> records;
    std::optional<std::size_t> cutLine;
    if (auto error = ReadFrameRecords(in, records, &cutLine)) {
      std::fprintf(stderr, "tavelo-sim: %s:%zu: %s\n", options.replayPath.c_str(), error->line, error->reason.c_str());
      return kExitUsage;
    }
    if (cutLine) {
      std::fprintf(stderr, "tavelo-sim: warning: %s:%zu: the last line is cut short; it is left out\n",
                   options.replayPath.c_str(), *cutLine);
    }
    replay = ReplayOfFirstSession(records);
  }
  // Declared before `sim`, which is given its address: locals are destroyed in reverse order, so
  // the file outlives the simulator.
  CRecordFile record;
  if (!options.recordPath.empty()) {
    if (const int error = record.Create(options.recordPath); error != 0) {
      std::fprintf(stderr, "tavelo-sim: cannot write the record file %s: %s\n", options.recordPath.c_str(),
                   std::strerror(error));
      return kExitUsage;
    }
  }

  // A proxy that goes away mid-send must give an error, not end the simulator.
  ::signal(SIGPIPE, SIG_IGN);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Not a stop: it closes the proxy's connection, as a Tavelo that goes away and comes back.
  sigaddset(&stopSignals, SIGUSR1);
  // A signalfd delivers only signals that are blocked; unblocked, SIGINT, SIGTERM and SIGUSR1
  // would take their default action and kill the process. Blocking before the descriptor exists
  // loses nothing, as a signal that comes in between stays pending and is read later.
  if (sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    std::fprintf(stderr, "tavelo-sim: cannot block signals: %s\n", std::strerror(errno));
    return kExitRuntimeError;
  }
  CFd signals(signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!signals) {
    std::fprintf(stderr, "tavelo-sim: signalfd failed: %s\n", std::strerror(errno));
    return kExitRuntimeError;
  }

  CTaveloSim sim(options, std::move(scenario), stdout);
  // Record file and replay are set before Listen and Run, so they are in place when the first
  // connection is handled.
  if (record.IsOpen()) sim.SetRecordFile(&record);
  if (replay) sim.SetReplay(std::move(*replay));
  if (const int error = sim.Listen(); error != 0) {
    if (error == EADDRINUSE) {
      std::fprintf(stderr, "tavelo-sim: port %u on %s is already in use by another program\n",
                   options.port, options.listenAddress.c_str());
    } else {
      std::fprintf(stderr, "tavelo-sim: cannot listen on %s:%u: %s\n", options.listenAddress.c_str(),
                   options.port, std::strerror(error));
    }
    return kExitRuntimeError;
  }
  // Prints sim.Port() and not options.port, because --port=0 leaves the choice of port to the
  // system. The flush matters when stdout is a pipe or a file: the line would otherwise sit in the
  // buffer while a script waits for it.
  std::printf("tavelo-sim: listening on %s:%u\n", options.listenAddress.c_str(), sim.Port());
  std::fflush(stdout);
  // The result of Run becomes the exit status.
  return sim.Run(signals.Get());
}
