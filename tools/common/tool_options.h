// The command line of every tool, read one way: GNU getopt_long, so "--opt=value" and
// "--opt value" both work, a long name may be shortened while it stays unambiguous, options
// and operands come in any order, and "--" ends the options. Problems are worded as GNU tools
// word them and printed the same way by each tool, with exit status 2:
//   router-tap: unrecognized option '--x'
//   Try 'router-tap --help'.
// getopt's state is global: ParseToolCommandLine is for main() (and tests) on one thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Exit codes of the tools.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoBus = 1;    // the bus could not be reached (or refused a call)
inline constexpr int kExitUsage = 2;    // bad arguments

// Keys of the options every tool takes; a tool's own keys start at kFirstToolOptionKey so that
// they never meet a short option letter or a shared option.
inline constexpr int kHelpOptionKey = 'h';
inline constexpr int kVersionOptionKey = 256;
// The bus settings that every tool joining the bus takes (ParseBusToolCommandLine).
inline constexpr int kServerOptionKey = 's';
inline constexpr int kCredsOptionKey = 257;
inline constexpr int kTlsCaOptionKey = 258;
inline constexpr int kTlsCertOptionKey = 259;
inline constexpr int kTlsKeyOptionKey = 260;
inline constexpr int kFirstToolOptionKey = 272;

struct ToolOption {
  const char* name;  // without the leading "--"
  bool takesValue;
  int key;
};

struct ParsedOption {
  int key = 0;
  std::string value;  // empty for an option that takes none
};

struct ParsedCommandLine {
  std::vector<ParsedOption> options;  // in command-line order; --help and --version among them
  std::vector<std::string> operands;  // the arguments that are no options, in order
  std::optional<std::string> error;   // "unrecognized option '--x'": the first problem found
  bool takesBusOptions = false;       // read by ParseBusToolCommandLine
};

// args: the arguments after the program name. Every tool takes --help (also -h) and
// --version besides `options`.
ParsedCommandLine ParseToolCommandLine(std::span<const char* const> args, std::span<const ToolOption> options);

// The same for main's own argc and argv (the program name left out).
ParsedCommandLine ParseToolCommandLine(int argc, char** argv, std::span<const ToolOption> options);

// The same for a tool that joins the bus: it also takes -s/--server=URL[,URL...], --creds,
// --tls-ca, --tls-cert and --tls-key (kServerOptionKey ... kTlsKeyOptionKey), which stand over
// the environment's bus settings (ApplyBusCommandLine in tool_support.h).
ParsedCommandLine ParseBusToolCommandLine(std::span<const char* const> args, std::span<const ToolOption> options);
ParsedCommandLine ParseBusToolCommandLine(int argc, char** argv, std::span<const ToolOption> options);

// The --help lines of the bus options.
const char* BusOptionsHelp();
// usage with BusOptionsHelp after its "Options:" line (or at its end when it has none).
std::string WithBusOptionsHelp(std::string_view usage);

// What every tool does with its command line before it looks at its own options: a problem
// is reported as a usage error (status 2); --help prints usage and --version the version
// (status 0), whichever comes first; operands are a usage error for a tool that takes none.
// For a tool that takes the bus options, --help shows their lines (BusOptionsHelp) right after
// the usage's "Options:" line, so that each such tool lists them alike.
// nullopt: nothing was answered, the tool goes on with its own options.
std::optional<int> AnswerCommonOptions(const ParsedCommandLine& line, std::string_view tool, const char* usage,
                                       bool takesOperands);

// Prints "<tool>: <problem>" and "Try '<tool> --help'." to standard error; returns the usage
// exit status (2).
int ReportUsageError(std::string_view tool, std::string_view problem);

// "<tool> 1.0.0.1\n": the project's version, for --version.
std::string ToolVersionText(std::string_view tool);
