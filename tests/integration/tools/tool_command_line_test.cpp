// The five tools read their command lines alike: --version gives "<tool> <project version>",
// --help a help2man-friendly text (a "Usage: <tool>" line, an option list) on stdout, and a
// usage error the same two lines on stderr with exit status 2, whichever tool it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/integration/tools/tool_run.h"

namespace {

using namespace tools_test;

struct Tool {
  const char* name;
  const std::string* program;
  const char* optionWithValue;  // an option of the tool that takes a value
};

const Tool kTools[] = {
    {"error-monitor", &kErrorMonitorProgram, "--log"},
    {"proxy-status", &kProxyStatusProgram, "--timeout"},
    {"router-send", &kRouterSendProgram, "--sender"},
    {"router-tap", &kRouterTapProgram, "--count"},
    {"tavelo-sim", &kTaveloSimProgram, "--port"},
};

TEST(ToolCommandLineTest, VersionGivesTheProjectVersion) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    RunResult run = RunToEnd(*tool.program, {"--version"});
    EXPECT_EQ(run.exitCode, kExitOk);
    EXPECT_EQ(run.Stdout(), std::string(tool.name) + " " + kProjectVersion + "\n");
    EXPECT_EQ(run.Stderr(), "");
  }
}

TEST(ToolCommandLineTest, HelpStartsWithTheUsageLineAndListsTheOptions) {
  for (const Tool& tool : kTools) {
    SCOPED_TRACE(tool.name);
    RunResult run = RunToEnd(*tool.program, {"--help"});
    EXPECT_EQ(run.exitCode, kExitOk);
    ASSERT_FALSE(run.stdoutLines.empty());
    EXPECT_EQ(run.stdoutLines.front().rfind(std::string("Usage: ") + tool.name + " ", 0), 0u) << run.Stdout();
    EXPECT_NE(run.Stdout().find("\nOptions:\n"), std::string::npos) << run.Stdout();
    EXPECT_NE(run.Stdout().find("  -h, --help "), std::string::npos) << run.Stdout();
    EXPECT_NE(run.Stdout().find("      --version "), std::string::npos) << run.Stdout();
  }
}

struct UsageErrorCase {
  const char* name;
  std::vector<std::string> (*args)(const Tool&);
  std::string (*problem)(const Tool&);
};

const UsageErrorCase kUsageErrors[] = {
    {"UnknownOption", [](const Tool&) { return std::vector<std::string>{"--x"}; },
     [](const Tool&) { return std::string("unrecognized option '--x'"); }},
    {"UnknownOptionWithValue", [](const Tool&) { return std::vector<std::string>{"--x=1"}; },
     [](const Tool&) { return std::string("unrecognized option '--x=1'"); }},
    {"MissingValue", [](const Tool& t) { return std::vector<std::string>{t.optionWithValue}; },
     [](const Tool& t) { return "option '" + std::string(t.optionWithValue) + "' requires an argument"; }},
    {"FlagWithValue", [](const Tool&) { return std::vector<std::string>{"--help=yes"}; },
     [](const Tool&) { return std::string("option '--help' doesn't allow an argument"); }},
    {"UnknownShortOption", [](const Tool&) { return std::vector<std::string>{"-q"}; },
     [](const Tool&) { return std::string("invalid option -- 'q'"); }},
};

TEST(ToolCommandLineTest, UsageErrorsAreWordedAlikeWithStatusTwo) {
  for (const Tool& tool : kTools) {
    for (const UsageErrorCase& c : kUsageErrors) {
      SCOPED_TRACE(std::string(tool.name) + " " + c.name);
      RunResult run = RunToEnd(*tool.program, c.args(tool));
      EXPECT_EQ(run.exitCode, kExitUsage);
      EXPECT_EQ(run.Stderr(), std::string(tool.name) + ": " + c.problem(tool) + "\nTry '" + tool.name + " --help'.\n");
      EXPECT_EQ(run.Stdout(), "");
    }
  }
}

TEST(ToolCommandLineTest, ValuesAreTakenAfterAnEqualsSignOrAsTheNextArgument) {
  // A bad value is refused with the tool's own words either way: the value reached the tool.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--count=0"}, std::vector<std::string>{"--count", "0"},
        std::vector<std::string>{"--cou", "0"}}) {
    RunResult run = RunToEnd(kRouterTapProgram, args);
    EXPECT_EQ(run.exitCode, kExitUsage);
    EXPECT_EQ(run.Stderr(), "router-tap: --count takes a positive number\nTry 'router-tap --help'.\n");
  }
}

}  // namespace
