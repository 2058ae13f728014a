#include "ctrl/line_runs.h"

#include <array>
#include <cstring>

thread_local CLineRuns::Run CLineRuns::t_run;

void CLineRuns::Begin() {
  Run& run = t_run;
  // A thread reports for one controller at a time; a run of another one is left alone.
  if (run.owner != nullptr && run.owner != this) return;
  run.owner = this;
  ++run.depth;
}

void CLineRuns::End() {
  Run& run = t_run;
  if (run.owner != this || run.depth == 0) return;
  if (--run.depth > 0) return;
  Tell(run);
  run.owner = nullptr;
}

bool CLineRuns::Hold(const char* text, int pane) {
  Run& run = t_run;
  if (run.owner != this || run.depth == 0 || run.telling || text == nullptr) return false;
  const std::size_t size = std::strlen(text);
  if (!run.lines.empty() && run.text.size() + size + 1 > kMostHeldBytes) Tell(run);
  run.lines.push_back({run.text.size(), pane});
  run.text.append(text, size + 1);
  if (run.lines.size() >= kMostHeldLines) Tell(run);
  return true;
}

void CLineRuns::Tell(Run& run) {
  if (run.lines.empty()) return;
  std::array<ReportedLine, kMostHeldLines> lines;
  const std::size_t count = run.lines.size();
  for (std::size_t i = 0; i < count; ++i) lines[i] = {run.text.data() + run.lines[i].offset, run.lines[i].pane};
  // Cleared whatever the sink does: a line is told once at most.
  struct Told {
    Run& run;
    ~Told() {
      run.telling = false;
      run.lines.clear();
      run.text.clear();
    }
  } told{run};
  run.telling = true;
  m_sink.ReportLines(lines.data(), count);
}
