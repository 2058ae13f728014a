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
#include <utility>
#include <vector>

#include "tests/support/deadline.h"
#include "wire/reporter.h"

struct ReportLine {
  std::string text;
  int pane = kErrorPane;

  friend bool operator==(const ReportLine&, const ReportLine&) = default;
  friend std::ostream& operator<<(std::ostream& out, const ReportLine& line) {
    return out << (line.pane != kErrorPane ? "status: " : "error: ") << '"' << line.text << '"';
  }
};

inline ReportLine Status(std::string text) { return {std::move(text), kStatusPane}; }
inline ReportLine Error(std::string text) { return {std::move(text), kErrorPane}; }

class CRecordingReporter final : public IReporter {
 public:
  void Report(const char* text, int pane) override {
    {
      std::lock_guard lock(m_lock);
      m_lines.push_back({text != nullptr ? text : "<null>", pane});
    }
    m_changed.notify_all();
  }

  std::vector<ReportLine> Lines() const {
    std::lock_guard lock(m_lock);
    return m_lines;
  }

  bool Has(const ReportLine& line) const {
    std::lock_guard lock(m_lock);
    return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
  }

  // True once count lines equal to line have been reported; false at the deadline.
  bool WaitFor(const ReportLine& line, std::size_t count = 1,
               std::chrono::milliseconds deadline = kDeadline) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, deadline, [&] {
      return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), line)) >= count;
    });
  }

  void Clear() {
    std::lock_guard lock(m_lock);
    m_lines.clear();
  }

 private:
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<ReportLine> m_lines;
};
