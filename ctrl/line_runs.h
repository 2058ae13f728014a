// CLineRuns: the lines of each thread's open line run (wire/reporter.h), held and told to a
// sink together when the run ends.
//
// Each thread has its own held lines (thread-local), so holding a line takes no lock; the
// sink's locks are then taken once per run instead of once per line. What a thread holds is
// bounded (kMostHeldLines lines, kMostHeldBytes of text): reaching either tells the held
// lines at once, in order, and the run goes on. A line reported while the run's lines are
// being told (a line the sink itself reports) is not held: it goes at once.
//
// Begin, End and Hold act on the calling thread's run only; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "wire/reporter.h"

class CLineRuns {
 public:
  static constexpr std::size_t kMostHeldLines = 64;
  static constexpr std::size_t kMostHeldBytes = 16 * 1024;

  // sink.ReportLines gets each thread's held lines; it must outlive this object.
  explicit CLineRuns(IReporter& sink) : m_sink(sink) {}
  CLineRuns(const CLineRuns&) = delete;
  CLineRuns& operator=(const CLineRuns&) = delete;

  void Begin();
  // The outermost End tells what is held.
  void End();
  // True when the line is held (copied) for the calling thread's run; false when this thread
  // has no run open with this object, and the caller reports the line itself.
  bool Hold(const char* text, int pane);

 private:
  struct Run {
    const CLineRuns* owner = nullptr;
    int depth = 0;
    bool telling = false;
    std::string text;  // the held lines, each with its NUL
    struct Held {
      std::size_t offset;
      int pane;
    };
    std::vector<Held> lines;
  };

  void Tell(Run& run);

  static thread_local Run t_run;
  IReporter& m_sink;
};
