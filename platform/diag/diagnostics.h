// Diagnostics: what the pane texts have no words for (the settings in use, and with a failure
// its cause: the bus client's own text and the server, a port and the system's error text, a
// path), one line each on standard error as "<program>: <text>", never in the panes.
//
// Off until the program turns them on, so that the tools and the tests that use the same
// layers keep their own standard error. Every function is safe from any thread; each line is
// written whole with one write, so lines from different threads never mix.
#pragma once

#include <string>

void EnableDiagnostics(bool enabled);
bool DiagnosticsEnabled();

// One line; a trailing line feed is added, control bytes show as '?'. Cut at 1 KiB. When
// standard error is the journal's stream, the line carries a priority prefix: Diagnose's
// lines tell the cause of a failure and are errors ("<3>", so that journalctl -p err shows
// each failure with its cause), DiagnoseInfo's tell how the program runs ("<6>").
void Diagnose(const char* format, ...) __attribute__((format(printf, 1, 2)));
void DiagnoseInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "<3>" (error) or "<6>" (info) when standard error is the journal's stream, else "": for a
// line the program writes to standard error itself. Any thread.
const char* StderrPriorityPrefix(bool error);

// The system's words for an errno value ("Address already in use").
std::string SystemErrorText(int error);
