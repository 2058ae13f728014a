// The controller's one way of reporting, as the link and translation code sees it: a
// numbered line in a log pane and the same text to the Error Monitor. Safe from any thread.
#pragma once

class IReporter {
 public:
  // isStatus 0: Error pane; 1: Status pane. text is never read as a format.
  virtual void Report(const char* text, int isStatus) = 0;

 protected:
  ~IReporter() = default;
};
