#include "xlate/log_line.h"

#include <cstdarg>
#include <cstdio>

namespace xlate {

void ReportLine(IReporter& reporter, int pane, const char* format, ...) {
  char text[kReportTextSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  reporter.Report(text, pane);
}

void ReportIdLine(IReporter& reporter, int pane, const char* format, unsigned int id) {
  char text[kReportTextSize];
  // The catalogue's formats hold exactly one %X; the table's own test pins that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, id);
#pragma GCC diagnostic pop
  reporter.Report(text, pane);
}

}  // namespace xlate
