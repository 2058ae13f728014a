// Where the controller's numbered lines go: the operator window implements it. May be
// called from any thread; each call is one indivisible step.
#pragma once

class ILogSink {
 public:
  // isStatus 0: the Error pane; any other value: the Status pane.
  virtual void LogMessage(const char* text, int isStatus) = 0;

 protected:
  ~ILogSink() = default;
};
