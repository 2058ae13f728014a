// A recording IReporter: keeps every line with its pane, in order. Safe from any thread (the
// listener and the heartbeat report too); a test waits for the line it expects with a
// deadline.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "wire/reporter.h"

struct LogLine {
  std::string text;
  int isStatus = 0;

  friend bool operator==(const LogLine&, const LogLine&) = default;
  friend std::ostream& operator<<(std::ostream& out, const LogLine& line) {
    return out << (line.isStatus ? "status: " : "error: ") << '"' << line.text << '"';
  }
};

inline LogLine Status(std::string text) { return {std::move(text), 1}; }
inline LogLine Error(std::string text) { return {std::move(text), 0}; }

class CRecordingLogSink final : public IReporter {
 public:
  void Report(const char* text, int isStatus) override {
    {
      std::lock_guard lock(m_lock);
      m_lines.push_back({text != nullptr ? text : "<null>", isStatus});
    }
    m_changed.notify_all();
  }

  std::vector<LogLine> Lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }

  // True once line has been logged; false at the deadline.
  bool WaitFor(const LogLine& line, std::chrono::milliseconds deadline = std::chrono::seconds(10)) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, deadline,
                              [&] { return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end(); });
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<LogLine> m_lines;
};
