// The one way of reporting a text: a line in one of the two panes of the operator window
// (and, where the controller implements it, the same text to the Error Monitor). The
// window, the controller and every piece below them use it. Implementations are safe
// from any thread; each call is one indivisible step.
#pragma once

#include <cstddef>

inline constexpr int kErrorPane = 0;
inline constexpr int kStatusPane = 1;

// Every formatted line is cut to a buffer of this size, as the training system's texts
// have always been.
inline constexpr std::size_t kReportTextSize = 200;

class IReporter {
 public:
  // pane: kErrorPane or kStatusPane (any value other than kErrorPane is the Status pane).
  // text is never read as a format.
  virtual void Report(const char* text, int pane) = 0;

 protected:
  ~IReporter() = default;
};
