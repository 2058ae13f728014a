// The one way of reporting a text: a line in one of the two panes of the operator window
// (and, where the controller implements it, the same text to the Error Monitor). The
// window, the controller and every piece below them use it. Implementations are safe
// from any thread; each call is one indivisible step.
//
// Line runs. A thread that reports a line for each of many messages in quick succession (the
// relay, the listener) opens a run (CLineRun) around what it does without waiting; an
// implementation may then hold that thread's lines and tell them together, in their order,
// when the run ends (or sooner), taking what it shares with the other threads (the pane, the
// output, the report queue) once for several lines instead of once for each. A run must never
// be open while its thread waits for anything (a receive, another thread's work), or its
// lines would wait with it. Runs nest; the outermost one's end tells the lines. By default
// every line goes at once.
#pragma once

#include <cstddef>

inline constexpr int kErrorPane = 0;
inline constexpr int kStatusPane = 1;

// Every formatted line is cut to a buffer of this size, as the training system's texts
// have always been.
inline constexpr std::size_t kReportTextSize = 200;

// A line and its pane, for reporting several at once.
struct ReportedLine {
  const char* text;
  int pane;
};

class IReporter {
 public:
  // pane: kErrorPane or kStatusPane (any value other than kErrorPane is the Status pane).
  // text is never read as a format.
  virtual void Report(const char* text, int pane) = 0;

  // count lines in their order, as count calls of Report would report them.
  virtual void ReportLines(const ReportedLine* lines, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) Report(lines[i].text, lines[i].pane);
  }

  // The calling thread's run (see above).
  virtual void BeginLineRun() {}
  virtual void EndLineRun() {}

 protected:
  ~IReporter() = default;
};

// A line run for the scope's life.
class CLineRun {
 public:
  explicit CLineRun(IReporter& reporter) : m_reporter(reporter) { m_reporter.BeginLineRun(); }
  ~CLineRun() { m_reporter.EndLineRun(); }
  CLineRun(const CLineRun&) = delete;
  CLineRun& operator=(const CLineRun&) = delete;

 private:
  IReporter& m_reporter;
};
