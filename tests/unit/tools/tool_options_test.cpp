/*
 * Tests for the command-line parser that the tools share, which follows the rules and error
 * wording of GNU getopt_long. A row gives the arguments without a program name, and the options,
 * operands or error expected from them. The first group passes the tool's own option table to
 * ParseToolCommandLine; the second uses ParseBusToolCommandLine, which reads the bus options
 * beside the tool's. The last tests check that bus options are unknown to the plain parser and
 * where their help text goes.
 */
#include "tools/common/tool_options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The parser reports keys of its own, such as kHelpOptionKey, through the same int as these, so
// the two groups must not overlap; the tool's keys are numbered from kFirstToolOptionKey for that.
enum Key { kServer = kFirstToolOptionKey, kSender, kJson };
// The bool tells whether the option takes a value. "server" and "sender" share their first two
// letters on purpose of the prefix rows: --se fits both and is ambiguous, while --ser fits one and
// is accepted.
const ToolOption kOptions[] = {{"server", true, kServer}, {"sender", true, kSender}, {"json", false, kJson}};

struct OptionsCase {
  const char* name;
  std::vector<const char*> args;
  // Key and value in the order of the command line; an option that takes no value has an empty
  // string here.
  std::vector<std::pair<int, std::string>> options;
  std::vector<std::string> operands;
  const char* error;  // nullptr: none
};

const OptionsCase kCases[] = {
    {"ValueAfterEquals", {"--server=nats://a:1"}, {{kServer, "nats://a:1"}}, {}, nullptr},
    {"ValueAsNextArgument", {"--server", "nats://a:1"}, {{kServer, "nats://a:1"}}, {}, nullptr},
    {"EmptyValueAfterEquals", {"--server="}, {{kServer, ""}}, {}, nullptr},
    {"ValueThatLooksLikeAnOption", {"--server", "--json"}, {{kServer, "--json"}}, {}, nullptr},
    {"UnambiguousPrefix", {"--ser", "x", "--j"}, {{kServer, "x"}, {kJson, ""}}, {}, nullptr},
    {"OperandsAnywhere", {"23", "--json", "61", "--sender=5", "0400"}, {{kJson, ""}, {kSender, "5"}},
     {"23", "61", "0400"}, nullptr},
    {"DoubleDashEndsTheOptions", {"--json", "--", "--sender"}, {{kJson, ""}}, {"--sender"}, nullptr},
    {"RepeatedOptionKeepsEachInOrder", {"--sender", "1", "--sender=2"}, {{kSender, "1"}, {kSender, "2"}}, {}, nullptr},
    {"HelpAndVersion", {"-h", "--version"}, {{kHelpOptionKey, ""}, {kVersionOptionKey, ""}}, {}, nullptr},
    {"Unknown", {"--x"}, {}, {}, "unrecognized option '--x'"},
    {"UnknownWithValue", {"--x=1"}, {}, {}, "unrecognized option '--x=1'"},
    {"MissingValue", {"--json", "--server"}, {}, {}, "option '--server' requires an argument"},
    {"MissingValueOfAPrefix", {"--serv"}, {}, {}, "option '--server' requires an argument"},
    {"FlagWithValue", {"--json=1"}, {}, {}, "option '--json' doesn't allow an argument"},
    {"Ambiguous", {"--se", "1"}, {}, {}, "option '--se' is ambiguous; possibilities: '--server' '--sender'"},
    {"UnknownShort", {"-x"}, {}, {}, "invalid option -- 'x'"},
};

class ToolOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(ToolOptionsTest, ReadsTheCommandLineAsGnuToolsDo) {
  const OptionsCase& c = GetParam();
  const ParsedCommandLine line = ParseToolCommandLine(c.args, kOptions);
  // For an error row only the message counts; what the parser collected before the error is not
  // checked.
  if (c.error != nullptr) {
    EXPECT_EQ(line.error, c.error);
    return;
  }
  // The message after << is evaluated only when the assertion fails, that is, when there is an
  // error to dereference.
  ASSERT_FALSE(line.error) << *line.error;
  std::vector<std::pair<int, std::string>> got;
  for (const ParsedOption& o : line.options) got.emplace_back(o.key, o.value);
  EXPECT_EQ(got, c.options);
  EXPECT_EQ(line.operands, c.operands);
}

// The row's name becomes part of the test's name, so it must be unique within the table and hold
// only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(CommandLines, ToolOptionsTest, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolOptionsTest, CallsAfterAnErrorStartAfresh) {
  // This call fails at --x with --json still behind it. A scan position or an error kept between
  // calls, as getopt keeps its position in globals, would spoil the result of the second call.
  ASSERT_TRUE(ParseToolCommandLine(std::vector<const char*>{"--x", "--json"}, kOptions).error);
  const ParsedCommandLine line = ParseToolCommandLine(std::vector<const char*>{"--json"}, kOptions);
  ASSERT_FALSE(line.error);
  ASSERT_EQ(line.options.size(), 1u);
  EXPECT_EQ(line.options[0].key, kJson);
}

// There is no "server" entry here: the bus options bring --server along, and it is reported under
// kServerOptionKey instead of kServer.
const ToolOption kBusToolOptions[] = {{"sender", true, kSender}, {"json", false, kJson}};

// The bus options that every tool joining the bus takes, read before the tool's own.
const OptionsCase kBusCases[] = {
    {"ShortServer", {"-s", "nats://a:1"}, {{kServerOptionKey, "nats://a:1"}}, {}, nullptr},
    {"ShortServerJoined", {"-snats://a:1,nats://b:2"}, {{kServerOptionKey, "nats://a:1,nats://b:2"}}, {}, nullptr},
    {"LongServer", {"--server=nats://a:1"}, {{kServerOptionKey, "nats://a:1"}}, {}, nullptr},
    {"CredsAndTls", {"--creds", "c", "--tls-ca=a", "--tls-cert", "b", "--tls-key=k", "--json"},
     {{kCredsOptionKey, "c"}, {kTlsCaOptionKey, "a"}, {kTlsCertOptionKey, "b"}, {kTlsKeyOptionKey, "k"}, {kJson, ""}},
     {}, nullptr},
    {"ShortServerWithoutValue", {"-s"}, {}, {}, "option requires an argument -- 's'"},
    {"TlsPrefixIsAmbiguous", {"--tls", "x"}, {}, {},
     "option '--tls' is ambiguous; possibilities: '--tls-ca' '--tls-cert' '--tls-key'"},
    {"ServerPrefixBesideSender", {"--se", "x"}, {}, {}, "option '--se' is ambiguous; possibilities: '--server' '--sender'"},
};

class BusToolOptionsTest : public testing::TestWithParam<OptionsCase> {};

TEST_P(BusToolOptionsTest, ReadsTheBusOptionsBesideTheToolsOwn) {
  const OptionsCase& c = GetParam();
  const ParsedCommandLine line = ParseBusToolCommandLine(c.args, kBusToolOptions);
  // Checked before the branch on errors, because the flag must be set for a failed parse too.
  EXPECT_TRUE(line.takesBusOptions);
  if (c.error != nullptr) {
    EXPECT_EQ(line.error, c.error);
    return;
  }
  ASSERT_FALSE(line.error) << *line.error;
  std::vector<std::pair<int, std::string>> got;
  for (const ParsedOption& o : line.options) got.emplace_back(o.key, o.value);
  EXPECT_EQ(got, c.options);
  EXPECT_EQ(line.operands, c.operands);
}

INSTANTIATE_TEST_SUITE_P(CommandLines, BusToolOptionsTest, testing::ValuesIn(kBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BusToolOptionsTest, AToolThatDoesNotJoinTheBusTakesNoBusOption) {
  // Short options are matched apart from long ones, so -s is not taken as a short form of the
  // tool's --sender.
  EXPECT_EQ(ParseToolCommandLine(std::vector<const char*>{"-s", "x"}, kBusToolOptions).error,
            "invalid option -- 's'");
  EXPECT_EQ(ParseToolCommandLine(std::vector<const char*>{"--creds=x"}, kBusToolOptions).error,
            "unrecognized option '--creds=x'");
}

TEST(BusToolOptionsTest, TheHelpListsTheBusOptionsFirst) {
  const std::string help = WithBusOptionsHelp("Usage: t\n\nOptions:\n      --json  j\n");
  // The bus block goes right behind the "Options:" line, ahead of the tool's own entries. A help
  // text without that line gets the block at its end.
  EXPECT_EQ(help, std::string("Usage: t\n\nOptions:\n") + BusOptionsHelp() + "      --json  j\n");
  EXPECT_EQ(WithBusOptionsHelp("Usage: t\n"), std::string("Usage: t\n") + BusOptionsHelp());
  EXPECT_NE(std::string(BusOptionsHelp()).find("  -s, --server=URL "), std::string::npos);
  // The six leading blanks line these flags up with --server, which stands behind two blanks and
  // "-s, ". The trailing blank makes sure that the placeholder ends there.
  for (const char* flag : {"      --creds=FILE ", "      --tls-ca=FILE ", "      --tls-cert=FILE ", "      --tls-key=FILE "}) {
    EXPECT_NE(std::string(BusOptionsHelp()).find(flag), std::string::npos) << flag;
  }
}

}  // namespace
