// The program's arguments: only --help and --version mean anything; both are answered
// before anything else is created. Pure; any thread.
#pragma once

#include <string>

struct CommandLineAnswer {
  bool exitNow = false;  // true: print text to standard output and exit 0
  std::string text;
};

// Any other argument is ignored (the window's toolkit may take its own).
CommandLineAnswer AnswerCommandLine(int argc, const char* const* argv);
