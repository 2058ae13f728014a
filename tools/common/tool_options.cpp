/*
 * Turns a tool's arguments into options, operands and at most one error, then answers what the
 * tools have in common. The public parse functions end in ParseCommandLine, which builds a
 * getopt_long table from the shared options and the tool's own, scans a copy of the arguments and
 * rewords getopt's failures. AnswerCommonOptions comes next: it prints help, version or the
 * problem and returns an exit status, or nothing when the tool should go on. The scan uses
 * getopt's globals opterr, optind, optopt and optarg, so two scans must not run at once.
 */
#include "tools/common/tool_options.h"

#include <getopt.h>

#include <cstdio>

namespace {

const ToolOption kCommonOptions[] = {
    {"help", false, kHelpOptionKey},
    {"version", false, kVersionOptionKey},
};

const ToolOption kBusOptions[] = {
    {"server", true, kServerOptionKey},   {"creds", true, kCredsOptionKey},      {"tls-ca", true, kTlsCaOptionKey},
    {"tls-cert", true, kTlsCertOptionKey}, {"tls-key", true, kTlsKeyOptionKey},
};

// Every option a command line of the tool takes: the shared ones first, then the tool's own.
std::vector<ToolOption> AllOptions(std::span<const ToolOption> options, bool joinsBus) {
  std::vector<ToolOption> all(std::begin(kCommonOptions), std::end(kCommonOptions));
  if (joinsBus) all.insert(all.end(), std::begin(kBusOptions), std::end(kBusOptions));
  all.insert(all.end(), options.begin(), options.end());
  return all;
}

std::string NameOfKey(std::span<const ToolOption> options, int key) {
  for (const ToolOption& o : options) {
    if (o.key == key) return o.name;
  }
  return {};
}

// getopt_long with opterr=0 does not say why a shortened name was refused: tell an ambiguous
// one from an unknown one here, in the same words getopt itself would print.
std::string UnknownLongOption(std::span<const ToolOption> options, std::string_view arg) {
  // Cuts off the dashes and any value: in "--tls-c=x" the '=' is at 7, so 5 characters from 2 on
  // give "tls-c".
  std::string_view name = arg.substr(2, arg.find('=') == std::string_view::npos ? std::string_view::npos
                                                                                 : arg.find('=') - 2);
  std::vector<std::string> matches;
  auto consider = [&](const ToolOption& o) {
    if (!name.empty() && std::string_view(o.name).starts_with(name)) matches.push_back(o.name);
  };
  for (const ToolOption& o : options) consider(o);
  // getopt accepts a lone match itself, so only two or more mean ambiguity: "--tls-c" fits both
  // tls-ca and tls-cert.
  if (matches.size() < 2) return "unrecognized option '" + std::string(arg) + "'";
  std::string text = "option '--" + std::string(name) + "' is ambiguous; possibilities:";
  for (const std::string& m : matches) text += " '--" + m + "'";
  return text;
}


ParsedCommandLine ParseCommandLine(std::span<const char* const> args, std::span<const ToolOption> toolOptions,
                                   bool joinsBus) {
  const std::vector<ToolOption> all = AllOptions(toolOptions, joinsBus);
  const std::span<const ToolOption> options(all);
  ParsedCommandLine result;
  std::vector<option> table;
  // With a null flag getopt_long returns o.key itself, which is how the loop below learns the
  // option.
  for (const ToolOption& o : options) table.push_back({o.name, o.takesValue ? required_argument : no_argument, nullptr, o.key});
  table.push_back({nullptr, 0, nullptr, 0});

  // getopt permutes its argv: work on a copy, so the caller's arguments stay as they were.
  std::vector<std::string> copies;
  copies.emplace_back("tool");
  for (const char* arg : args) copies.emplace_back(arg);
  std::vector<char*> argv;
  // Taken only once copies is complete: growing it could move the strings and leave these pointers
  // dangling.
  for (std::string& s : copies) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(copies.size());

  // Silences getopt's own messages; the problem is returned in result.error instead.
  opterr = 0;
  optind = 0;  // glibc: 0 starts a fresh scan, also after an earlier call
  // ':' first: a missing value comes back as ':' instead of '?'.
  const char* shortOptions = joinsBus ? ":hs:" : ":h";
  for (;;) {
    const int key = getopt_long(argc, argv.data(), shortOptions, table.data(), nullptr);
    if (key == -1) break;
    if (key == ':') {
      // The spelling decides the wording, as --server and -s share the key 's': a last "-s" gives
      // "option requires an argument -- 's'".
      const std::string_view arg = argv[optind - 1];
      result.error = arg.starts_with("--") ? "option '--" + NameOfKey(options, optopt) + "' requires an argument"
                                           : std::string("option requires an argument -- '") +
                                                 static_cast<char>(optopt) + "'";
      return result;
    }
    if (key == '?') {
      const std::string_view arg = argv[optind - 1];
      // optopt is 0 for an unknown or ambiguous long name. For "--help=x" it is the key 'h', whose
      // name then goes into the message, and for an unknown "-x" it is the letter itself.
      if (optopt == 0) {
        result.error = UnknownLongOption(options, arg);
      } else if (const std::string name = NameOfKey(options, optopt); !name.empty() && arg.starts_with("--")) {
        result.error = "option '--" + name + "' doesn't allow an argument";
      } else {
        result.error = std::string("invalid option -- '") + static_cast<char>(optopt) + "'";
      }
      return result;
    }
    // optarg is null for an option that takes no value, and a string may not be built from null.
    // "--creds=" gives an empty value too.
    result.options.push_back({key, optarg != nullptr ? std::string(optarg) : std::string()});
  }
  // By default getopt has moved the options ahead by now, so what is left from optind on are the
  // operands: "a --help b" leaves a and b.
  for (int i = optind; i < argc; ++i) result.operands.emplace_back(argv[static_cast<std::size_t>(i)]);
  return result;
}

}  // namespace

ParsedCommandLine ParseToolCommandLine(std::span<const char* const> args, std::span<const ToolOption> options) {
  return ParseCommandLine(args, options, false);
}

ParsedCommandLine ParseBusToolCommandLine(std::span<const char* const> args, std::span<const ToolOption> options) {
  ParsedCommandLine line = ParseCommandLine(args, options, true);
  line.takesBusOptions = true;
  return line;
}

std::string WithBusOptionsHelp(std::string_view usage) {
  constexpr std::string_view kOptionsLine = "\nOptions:\n";
  const std::size_t at = usage.find(kOptionsLine);
  if (at == std::string_view::npos) return std::string(usage) + BusOptionsHelp();
  // The bus lines go in right after the heading's newline: in "Usage: x\nOptions:\n" the match
  // starts at 8 and is 10 long, so end is 18.
  const std::size_t end = at + kOptionsLine.size();
  return std::string(usage.substr(0, end)) + BusOptionsHelp() + std::string(usage.substr(end));
}

ParsedCommandLine ParseBusToolCommandLine(int argc, char** argv, std::span<const ToolOption> options) {
  return ParseBusToolCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), options);
}

const char* BusOptionsHelp() {
  return "  -s, --server=URL      bus server, or a comma-separated list of a cluster's\n"
         "                        servers: URL,URL... (default CORVALE_BUS_URL or\n"
         "                        nats://127.0.0.1:4222)\n"
         "      --creds=FILE      NATS credentials file (default CORVALE_BUS_CREDS)\n"
         "      --tls-ca=FILE     CAs the servers' certificates chain to (default\n"
         "                        CORVALE_BUS_TLS_CA)\n"
         "      --tls-cert=FILE   this client's certificate chain (default CORVALE_BUS_TLS_CERT)\n"
         "      --tls-key=FILE    the key of --tls-cert (default CORVALE_BUS_TLS_KEY)\n";
}

int ReportUsageError(std::string_view tool, std::string_view problem) {
  // A string_view need not end in a null byte, so each length goes along as the %.*s precision.
  std::fprintf(stderr, "%.*s: %.*s\nTry '%.*s --help'.\n", static_cast<int>(tool.size()), tool.data(),
               static_cast<int>(problem.size()), problem.data(), static_cast<int>(tool.size()), tool.data());
  return kExitUsage;
}

std::string ToolVersionText(std::string_view tool) { return std::string(tool) + " " TAVELO_VERSION "\n"; }

ParsedCommandLine ParseToolCommandLine(int argc, char** argv, std::span<const ToolOption> options) {
  return ParseToolCommandLine(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)), options);
}

std::optional<int> AnswerCommonOptions(const ParsedCommandLine& line, std::string_view tool, const char* usage,
                                       bool takesOperands) {
  // Comes before the options: "--help --bogus" has already stored help, yet the error is what gets
  // reported.
  if (line.error) return ReportUsageError(tool, *line.error);
  for (const ParsedOption& option : line.options) {
    if (option.key == kHelpOptionKey) {
      std::fputs(line.takesBusOptions ? WithBusOptionsHelp(usage).c_str() : usage, stdout);
      return kExitOk;
    }
    if (option.key == kVersionOptionKey) {
      std::fputs(ToolVersionText(tool).c_str(), stdout);
      return kExitOk;
    }
  }
  // Checked last, so --help with a stray operand still prints the help.
  if (!takesOperands && !line.operands.empty()) {
    return ReportUsageError(tool, "unexpected argument '" + line.operands.front() + "'");
  }
  return std::nullopt;
}
