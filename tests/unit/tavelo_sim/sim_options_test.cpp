/*
 * Checks how the simulator's command line becomes an action, an error text and a set of option
 * values. A table covers the outcome of many argument lists, and two further tests look at the
 * values, because the table compares just the action and, for errors, part of the message. The
 * arguments are given without a program name in front.
 */
#include "tools/tavelo_sim/sim_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelo_sim {
namespace {

using Action = OptionsResult::Action;

struct OptionsCase {
  const char* name;
  std::vector<const char*> args;
  Action action;
  const char* errorPart;  // for kError
};

// --p fits both --port and --proxy-port and is refused, while --prox fits one and is taken. Port 0
// is accepted for --port but not for --proxy-port, and 65536 is one above the highest port. -h
// still gives help after another option, and --replay together with --script is refused.
const OptionsCase kCases[] = {
    {"NoArguments", {}, Action::kRun, ""},
    {"Help", {"--help"}, Action::kHelp, ""},
    {"HelpAfterOthers", {"--once", "-h"}, Action::kHelp, ""},
    {"AllOptions", {"--port", "0", "--proxy-port=4000", "--listen-address", "127.0.0.2",
                    "--script", "s.txt", "--once", "--seconds", "5", "--connect"}, Action::kRun, ""},
    {"UnknownOption", {"--bogus"}, Action::kError, "unrecognized option '--bogus'"},
    {"StrayArgument", {"3940"}, Action::kError, "unexpected argument '3940'"},
    {"PortMissingValue", {"--port"}, Action::kError, "option '--port' requires an argument"},
    {"AmbiguousPrefix", {"--p", "1"}, Action::kError, "option '--p' is ambiguous"},
    {"UnambiguousPrefix", {"--prox", "4000", "--seconds=2"}, Action::kRun, ""},
    {"Version", {"--version"}, Action::kVersion, ""},
    {"PortNotANumber", {"--port", "39x0"}, Action::kError, "not a port"},
    {"PortTooLarge", {"--port", "65536"}, Action::kError, "not a port"},
    {"ProxyPortZero", {"--proxy-port", "0"}, Action::kError, "not a port"},
    {"SecondsZero", {"--seconds", "0"}, Action::kError, "--seconds"},
    {"SecondsNegative", {"--seconds=-3"}, Action::kError, "--seconds"},
    {"AddressNotIpv4", {"--listen-address", "localhost"}, Action::kError, "IPv4"},
    {"FlagWithValue", {"--once=yes"}, Action::kError, "option '--once' doesn't allow an argument"},
    {"UnknownShortOption", {"-x"}, Action::kError, "invalid option -- 'x'"},
    {"EmptyScript", {"--script="}, Action::kError, "file name"},
    {"RecordAndReplay", {"--record", "r.jsonl", "--replay=p.jsonl"}, Action::kRun, ""},
    {"EmptyRecord", {"--record="}, Action::kError, "file name"},
    {"ReplayAndScript", {"--replay", "p.jsonl", "--script", "s.txt"}, Action::kError, "give one"},
};

class OptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsTest, ParsesOrNamesTheFault) {
  const OptionsCase& c = GetParam();
  const OptionsResult r = ParseSimOptions(c.args);
  EXPECT_EQ(r.action, c.action) << r.error;
  // errorPart has a meaning just for errors, so rows with another action skip the comparison.
  if (c.action == Action::kError) {
    EXPECT_NE(r.error.find(c.errorPart), std::string::npos) << r.error;
  }
}

INSTANTIATE_TEST_SUITE_P(CommandLines, OptionsTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OptionsTest, DefaultsAreTheProxysFixedPorts) {
  const OptionsResult r = ParseSimOptions({});
  EXPECT_EQ(r.options.port, 3940);
  EXPECT_EQ(r.options.proxyPort, 23743);
  EXPECT_EQ(r.options.listenAddress, "127.0.0.1");
  // The table above shows that --seconds 0 is refused, so a 0 here stands for the option not being
  // given.
  EXPECT_EQ(r.options.seconds, 0u);
}

TEST(OptionsTest, ValuesLandInTheirFields) {
  const std::vector<const char*> args = {"--port", "0", "--proxy-port=4000", "--script", "s.txt",
                                         "--seconds", "5", "--once", "--connect"};
  // options is taken out of the temporary result into o, which stays usable after this statement.
  const SimOptions o = ParseSimOptions(args).options;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.proxyPort, 4000);
  EXPECT_EQ(o.scriptPath, "s.txt");
  EXPECT_EQ(o.seconds, 5u);
  EXPECT_TRUE(o.once);
  EXPECT_TRUE(o.connectAtStart);
}

}  // namespace
}  // namespace tavelo_sim
