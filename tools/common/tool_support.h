// Small pieces that the bus tools share: the bus settings of the command line, the end of a
// run on SIGINT / SIGTERM or a closed standard output (for main() alone). The text helpers are
// in tool_text.h.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/bus/bus_options.h"
#include "tools/common/tool_options.h"
#include "tools/common/tool_text.h"

// Exit status of a tool that lost messages in its own queue or ended before --count.
inline constexpr int kExitIncomplete = 3;

// Puts the bus options of a ParseBusToolCommandLine result (-s/--server, --creds, --tls-ca,
// --tls-cert, --tls-key; the last of each counts) over the process's CORVALE_BUS_* variables,
// so that every reader of the bus settings in the process (BusOptionsFromEnvironment, the bus
// classes a tool creates) sees them and the environment stays the default. Call in main before
// any thread exists: setenv is not safe beside threads that read the environment. An empty
// value is a usage error: the status to exit with (after the message), else nullopt.
std::optional<int> ApplyBusCommandLine(const ParsedCommandLine& line, std::string_view tool);

// The bus options of the process (after ApplyBusCommandLine) for the tool's own connection,
// named after the tool in the server's connection list.
BusOptions ToolBusOptions(const char* tool);


// Blocks SIGINT, SIGTERM and SIGUSR1 in the calling thread and every thread it starts later,
// so they reach WaitForEnd alone. Call first thing in main, before any thread exists.
void BlockEndSignals();
// Waits for SIGINT, SIGTERM or RequestEnd.
void WaitForEnd();
// Waits at most timeout for SIGINT, SIGTERM or RequestEnd; true when one came.
bool WaitForEndFor(std::chrono::milliseconds timeout);
// Ends WaitForEnd from any thread (a tool that has done its work).
void RequestEnd();

enum class EndWait { kTimeout, kEndSignal, kOutputClosed };
// Waits at most timeout for SIGINT, SIGTERM or RequestEnd, or for the reader of standard
// output to go away (a pipe whose reading end closed, as `| head` leaves it).
EndWait WaitForEndOrClosedOutput(std::chrono::milliseconds timeout);
// Ignores SIGPIPE, so that a write to a closed standard output fails (EPIPE) instead of
// killing the tool before it can say what it lost.
void IgnoreBrokenPipe();
