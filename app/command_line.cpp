/*
 * Looks through the arguments for the first of two exact words and hands back the text to print;
 * the printing and the exit are left to the caller.
 */
#include "app/command_line.h"

#include <cstring>

namespace {

// The compiler joins the pieces below into one string. The ports and defaults in it are written
// out by hand, so a change to one of them elsewhere has to be made here too.
constexpr const char* kHelpText =
    "Usage: taveloproxy [--help] [--version]\n"
    "\n"
    "TaveloProxy bridges the training system's Message Router and the Tavelo simulation\n"
    "server. It joins the router under the process ID of its settings file, passes the\n"
    "router messages it subscribes to on to Tavelo over TCP (port 3940), accepts Tavelo's\n"
    "connection on 127.0.0.1 port 23743 and passes Tavelo's messages into the router.\n"
    "Its operator window shows every step in an Error pane and a Status pane; each line\n"
    "is also written to standard output as \"error: ...\" or \"status: ...\".\n"
    "OK, Enter, SIGTERM and SIGINT end it.\n"
    "\n"
    "Environment:\n"
    "  CORVALE_ROOT       where the stations' Windows paths are found; default /var/lib/corvale\n"
    "                     (the settings file is $CORVALE_ROOT/c/Corvale/DataFiles/IDInfo.ini)\n"
    "  CORVALE_BUS_URL    the message bus, one URL or a comma-separated list;\n"
    "                     default nats://127.0.0.1:4222\n"
    "  CORVALE_BUS_CREDS  a NATS credentials file, when the bus requires one\n"
    "  CORVALE_BUS_TLS_CA    the CA file (PEM) that the bus servers' certificates chain to\n"
    "  CORVALE_BUS_TLS_CERT  this station's client certificate chain (PEM), with\n"
    "  CORVALE_BUS_TLS_KEY   its private key (PEM); any of the three turns TLS on\n"
    "  CORVALE_BUS_WRITE_DEADLINE_MS  how long one write to the bus may wait; default 1000\n"
    "  CORVALE_BUS_PING_INTERVAL_MS   how often the bus is pinged; default 2000\n"
    "  CORVALE_BUS_MAX_PINGS_OUT      unanswered pings before the next server; default 3\n"
    "  QT_QPA_PLATFORM    the window system; offscreen runs without a display\n";

}  // namespace

CommandLineAnswer AnswerCommandLine(int argc, const char* const* argv) {
  // Starts past the program's own name. The first match decides: "--version --help" gives the
  // version alone.
  for (int i = 1; i < argc; ++i) {
    // strcmp must not be given a null pointer.
    if (!argv[i]) continue;
    // The whole word has to match, so "-h" and "--help=x" are passed over.
    if (std::strcmp(argv[i], "--help") == 0) return {true, kHelpText};
    // TAVELO_VERSION has to be a string literal, since the compiler joins it to its neighbours.
    if (std::strcmp(argv[i], "--version") == 0) return {true, "taveloproxy " TAVELO_VERSION "\n"};
  }
  return {};
}
