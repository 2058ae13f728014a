// Formatting of the translation code's log lines. Every line is formatted into a buffer of
// kLogTextSize bytes, as the training system's texts have always been, and handed to
// IReporter::Report, which never reads it as a format again. Safe from any thread.
#pragma once

#include <cstddef>

#include "ctrl/reporter.h"

namespace xlate {

inline constexpr std::size_t kLogTextSize = 200;
inline constexpr int kErrorPane = 0;
inline constexpr int kStatusPane = 1;

// snprintf of format and its arguments into a kLogTextSize buffer (cut there), then
// reporter.Report(text, isStatus).
void ReportLine(IReporter& reporter, int isStatus, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The same for a format taken from the message catalogue, whose one argument is the ID.
void ReportIdLine(IReporter& reporter, int isStatus, const char* format, unsigned int id);

}  // namespace xlate
