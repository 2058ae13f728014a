// Formatting of the translation code's log lines. Every line is formatted into a buffer of
// kReportTextSize bytes, as the training system's texts have always been, and handed to
// IReporter::Report, which never reads it as a format again. Safe from any thread.
#pragma once

#include "wire/reporter.h"

namespace xlate {

// snprintf of format and its arguments into a kReportTextSize buffer (cut there), then
// reporter.Report(text, pane).
void ReportLine(IReporter& reporter, int pane, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same for a format taken from the message catalogue, whose one argument is the ID.
void ReportIdLine(IReporter& reporter, int pane, const char* format, unsigned int id);

}  // namespace xlate
