#include "xlate/log_line.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace xlate {

namespace {

// Appends what fits of bytes to text, which holds used bytes and always keeps room for the
// NUL, as snprintf cuts.
void AppendCut(char (&text)[kReportTextSize], std::size_t& used, const char* bytes, std::size_t count) {
  const std::size_t room = sizeof text - 1 - used;
  if (count > room) count = room;
  std::memcpy(text + used, bytes, count);
  used += count;
}

// The catalogue's formats are a text, one %X and a text; those are formatted here by hand,
// since the relay formats one for nearly every message it passes on. False for any other
// format (snprintf then gives the same bytes).
bool FormatIdLine(char (&text)[kReportTextSize], const char* format, unsigned int id) {
  const char* conversion = std::strchr(format, '%');
  if (conversion == nullptr || conversion[1] != 'X') return false;
  const char* rest = conversion + 2;
  if (std::strchr(rest, '%') != nullptr) return false;

  char digits[2 * sizeof id];
  std::size_t count = 0;
  do {
    digits[sizeof digits - 1 - count++] = "0123456789ABCDEF"[id & 0xFu];
    id >>= 4;
  } while (id != 0);

  std::size_t used = 0;
  AppendCut(text, used, format, static_cast<std::size_t>(conversion - format));
  AppendCut(text, used, digits + sizeof digits - count, count);
  AppendCut(text, used, rest, std::strlen(rest));
  text[used] = '\0';
  return true;
}

}  // namespace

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
  if (!FormatIdLine(text, format, id)) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    std::snprintf(text, sizeof text, format, id);
#pragma GCC diagnostic pop
  }
  reporter.Report(text, pane);
}

}  // namespace xlate
