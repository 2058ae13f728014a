// Standard output as the program's running log: every pane line becomes one output line,
// "status: <line>" or "error: <line>", written at once so that a service manager's journal
// and the tests that follow the program from outside see it as it happens.
//
// FormatOutputLine is pure. CStdoutLineWriter::Write may be called from any thread; one call
// is one whole line on the descriptor (m_lock), never interleaved with another.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include <unistd.h>

// "<prefix>: <number>. <text>\n". The text's own trailing CR and LF bytes are left out and
// every other control byte (below 0x20, and 0x7F) is written as \xNN, so that text from a
// peer can neither split a line nor forge one.
std::string FormatOutputLine(std::string_view prefix, std::int32_t number, std::string_view text);

class CStdoutLineWriter {
 public:
  // fd is not owned: standard output in the program, a test's file otherwise.
  explicit CStdoutLineWriter(int fd = STDOUT_FILENO) : m_fd(fd) {}
  CStdoutLineWriter(const CStdoutLineWriter&) = delete;
  CStdoutLineWriter& operator=(const CStdoutLineWriter&) = delete;

  // Writes line whole. A reader that has gone away (EPIPE, SIGPIPE being ignored) or a
  // descriptor that stays full for a second loses the line rather than stalling the panes
  // for good.
  void Write(std::string_view line);

 private:
  const int m_fd;
  std::mutex m_lock;  // one line at a time on m_fd
};
