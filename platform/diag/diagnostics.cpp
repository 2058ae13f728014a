#include "platform/diag/diagnostics.h"

#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/diag/journal_stream.h"

namespace {

std::atomic<bool> g_enabled{false};

// Looked at for each line (diagnostics are rare): standard error may be redirected.
bool StderrIsJournal() { return IsJournalStream(STDERR_FILENO, std::getenv("JOURNAL_STREAM")); }

void DiagnoseWith(bool error, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void DiagnoseWith(bool error, const char* format, va_list args) {
  if (!DiagnosticsEnabled() || format == nullptr) return;
  char line[1024];
  int used = std::snprintf(line, sizeof line, "%s%s: ", StderrPriorityPrefix(error), program_invocation_short_name);
  if (used < 0) return;
  const int text = std::vsnprintf(line + used, sizeof line - static_cast<std::size_t>(used), format, args);
  if (text < 0) return;
  std::size_t length = std::strlen(line);
  if (length == sizeof line - 1) --length;  // room for the line feed of a cut line
  // Paths and texts from peers are printed too: a control byte never starts a line of its own.
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(line[i]);
    if (byte < 0x20 || byte == 0x7F) line[i] = '?';
  }
  line[length++] = '\n';
  // One write: the line stays whole among other threads' lines. A failed write of a
  // diagnostic has nowhere to be told.
  const ssize_t written = ::write(STDERR_FILENO, line, length);
  (void)written;
}

}  // namespace

void EnableDiagnostics(bool enabled) { g_enabled.store(enabled, std::memory_order_relaxed); }

bool DiagnosticsEnabled() { return g_enabled.load(std::memory_order_relaxed); }

const char* StderrPriorityPrefix(bool error) {
  if (!StderrIsJournal()) return "";
  return error ? "<3>" : "<6>";
}

void Diagnose(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DiagnoseWith(true, format, args);
  va_end(args);
}

void DiagnoseInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  DiagnoseWith(false, format, args);
  va_end(args);
}

std::string SystemErrorText(int error) {
  char buffer[256];
  // The GNU strerror_r, which returns the text (not always in buffer).
  return ::strerror_r(error, buffer, sizeof buffer);
}
