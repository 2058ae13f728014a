/*
 * Turns the command line into SimOptions, or into a request for help, the version or an error
 * message. ParseToolCommandLine splits the arguments by the option table; the switch in
 * ParseSimOptions then checks each value and stores it. Nothing is printed or opened here: the
 * caller acts on result.action. An option added to the table also needs a key, a case and a line
 * in SimUsage, which repeats names, defaults and limits by hand.
 */
#include "tools/tavelo_sim/sim_options.h"

#include <arpa/inet.h>

#include <charconv>
#include <optional>
#include <string_view>

#include "tools/common/tool_options.h"

namespace tavelo_sim {
namespace {

// One week, 604800 seconds: --seconds=604800 is accepted and 604801 refused.
constexpr std::uint32_t kMaxSeconds = 7 * 24 * 3600;

// Decimal digits only, with both bounds included. Blanks, signs, trailing characters ("80x") and
// values beyond 32 bits give nullopt, the same answer as a number out of range, so the caller
// words the message.
std::optional<std::uint32_t> ParseNumber(std::string_view text, std::uint32_t low,
                                         std::uint32_t high) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

OptionsResult ParseSimOptions(std::span<const char* const> args) {
  // Numbered from kFirstToolOptionKey because these keys share one switch with kHelpOptionKey and
  // kVersionOptionKey and must differ from both.
  enum Key { kPort = kFirstToolOptionKey, kProxyPort, kListenAddress, kScript, kSeconds, kOnce, kConnect, kRecord,
             kReplay };
  // The flag in the middle says whether the option takes a value; --once and --connect take none.
  static const ToolOption kOptions[] = {
      {"port", true, kPort},       {"proxy-port", true, kProxyPort}, {"listen-address", true, kListenAddress},
      {"script", true, kScript},   {"seconds", true, kSeconds},      {"once", false, kOnce},
      {"connect", false, kConnect}, {"record", true, kRecord},       {"replay", true, kReplay},
  };
  OptionsResult result;
  SimOptions& o = result.options;
  // Fills in the error and returns a copy of `result`, so that a check can fail in one statement.
  // Options stored before the failure stay in the copy, and they mean nothing when the action is
  // kError.
  auto fail = [&result](std::string why) {
    result.action = OptionsResult::Action::kError;
    result.error = std::move(why);
    return result;
  };
  const ParsedCommandLine line = ParseToolCommandLine(args, kOptions);
  if (line.error) return fail(*line.error);
  // Options are handled one after another, and the first failure or a help or version request ends
  // the parse at once: a bad value listed after --help goes unnoticed, one listed before it is
  // reported. When an option is given twice, the later value overwrites the earlier.
  for (const ParsedOption& option : line.options) {
    const std::string_view value = option.value;
    switch (option.key) {
      case kHelpOptionKey:
        result.action = OptionsResult::Action::kHelp;
        return result;
      case kVersionOptionKey:
        result.action = OptionsResult::Action::kVersion;
        return result;
      case kPort: {
        // Zero is allowed here because binding to port 0 lets the system pick a free one.
        // --proxy-port names a port to connect to, so its range starts at 1.
        const auto n = ParseNumber(value, 0, 65535);
        if (!n) return fail("--port: not a port number: '" + std::string(value) + "'");
        o.port = static_cast<std::uint16_t>(*n);
        break;
      }
      case kProxyPort: {
        const auto n = ParseNumber(value, 1, 65535);
        if (!n) return fail("--proxy-port: not a port number: '" + std::string(value) + "'");
        o.proxyPort = static_cast<std::uint16_t>(*n);
        break;
      }
      case kListenAddress: {
        in_addr address{};
        // inet_pton needs a NUL-terminated string, which a string_view does not promise, hence the
        // copy.
        const std::string text(value);
        // Returns 1 only for a full dotted address of four parts; a host name such as "localhost"
        // or a short form such as "127.1" is refused.
        if (inet_pton(AF_INET, text.c_str(), &address) != 1) {
          return fail("--listen-address: not an IPv4 address: '" + text + "'");
        }
        o.listenAddress = text;
        break;
      }
      case kScript:
        // An empty path is how main tells that the option was not given, so accepting --script=
        // would silently play the built-in scenario. The same holds for --record and --replay.
        if (value.empty()) return fail("--script needs a file name");
        o.scriptPath = value;
        break;
      case kSeconds: {
        const auto n = ParseNumber(value, 1, kMaxSeconds);
        if (!n) {
          return fail("--seconds: expected 1 to " + std::to_string(kMaxSeconds) + ", found '" + std::string(value) + "'");
        }
        o.seconds = *n;
        break;
      }
      case kOnce:
        o.once = true;
        break;
      case kConnect:
        o.connectAtStart = true;
        break;
      case kRecord:
        if (value.empty()) return fail("--record needs a file name");
        o.recordPath = value;
        break;
      case kReplay:
        if (value.empty()) return fail("--replay needs a file name");
        o.replayPath = value;
        break;
    }
  }
  // Tested after the loop, so --help still works with a stray argument on the line; only the first
  // such argument is named.
  if (!line.operands.empty()) return fail("unexpected argument '" + line.operands.front() + "'");
  // Can be decided only once the loop has seen both options, since they may come in either order.
  if (!o.replayPath.empty() && !o.scriptPath.empty()) return fail("--replay and --script both say what to send: give one");
  return result;
}

// Returns a string literal, valid for the life of the program and not to be freed. The exit
// statuses described at its end are those main returns, so a change there has to be made here too.
const char* SimUsage() {
  return "Usage: tavelo-sim [OPTION]...\n"
         "A stand-in for the Tavelo simulation server, for running TaveloProxy on one host.\n"
         "It accepts the proxy's connection, prints every frame it receives, one line each,\n"
         "and when the request message arrives connects to the proxy's listener on\n"
         "127.0.0.1, sends the response message and plays a scenario there.\n"
         "\n"
         "Options:\n"
         "      --port=N             port to listen on (default 3940; 0 picks a free one)\n"
         "      --listen-address=A   IPv4 address to listen on (default 127.0.0.1)\n"
         "      --proxy-port=N       the proxy's listener port (default 23743)\n"
         "      --script=FILE        play FILE instead of the built-in scenario\n"
         "      --record=FILE        write every frame each way to FILE, one JSON object a\n"
         "                           line: rx (proxy to Tavelo) and tx (Tavelo to proxy), with\n"
         "                           its time and bytes, and each start of a session\n"
         "      --replay=FILE        send the tx frames of FILE (written by --record) instead\n"
         "                           of a scenario, each as long after the proxy's connection\n"
         "                           as it was recorded after the first session's start\n"
         "      --connect            connect to the proxy's listener at once, as a restarted\n"
         "                           Tavelo would, without waiting for a request message\n"
         "      --once               end when the proxy's connection closes\n"
         "      --seconds=N          end after N seconds\n"
         "  -h, --help               display this help and exit\n"
         "      --version            output version information and exit\n"
         "\n"
         "Script lines (one send each; '#' starts a comment line):\n"
         "  <delay-ms> <hex bytes>            e.g. 250 01 61 06 00 AA BB\n"
         "  <delay-ms> maps <station> <text>  MAPS text frame; \\n \\r \\t \\\\ \\xNN in text\n"
         "The delay is the pause before the send, counted from the previous one.\n"
         "\n"
         "SIGUSR1 closes the proxy's connection (and the one to its listener) and keeps\n"
         "listening, as a Tavelo that goes away and comes back.\n"
         "\n"
         "Exit status: 0 after a clean end (also on SIGINT or SIGTERM), 1 when the port is\n"
         "busy, a socket fails or a line of the record file cannot be written (the file then\n"
         "ends at its last whole line), 2 for bad arguments, a bad script line or a bad\n"
         "record file (a last line cut short is left out with a warning).\n";
}

}  // namespace tavelo_sim
