// Small pieces that the bus tools share: the exit codes and the end of a run on SIGINT /
// SIGTERM (for main() alone). The text helpers are in tool_text.h; the server to use comes
// from BusOptionsFromEnvironment (platform/bus/bus_options.h).
#pragma once

#include <chrono>
#include <string>

#include "tools/common/tool_options.h"
#include "tools/common/tool_text.h"


// Blocks SIGINT, SIGTERM and SIGUSR1 in the calling thread and every thread it starts later,
// so they reach WaitForEnd alone. Call first thing in main, before any thread exists.
void BlockEndSignals();
// Waits for SIGINT, SIGTERM or RequestEnd.
void WaitForEnd();
// Waits at most timeout for SIGINT, SIGTERM or RequestEnd; true when one came.
bool WaitForEndFor(std::chrono::milliseconds timeout);
// Ends WaitForEnd from any thread (a tool that has done its work).
void RequestEnd();
