// Every tool that joins the bus takes its settings from -s/--server, --creds and --tls-* over
// the environment's CORVALE_BUS_* variables, which stay the default: the flag wins where both
// are given, the environment serves where no flag is, and a file named by a flag that cannot
// be loaded keeps the tool off the bus (status 1) as the variable's would.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;

struct BusTool {
  const char* name;
  const std::string* program;
  // The line that shows the tool has joined the bus at url, and where it is written.
  bool toStdout;
  std::string (*joined)(const std::string& url);
};

const BusTool kBusTools[] = {
    {"router-tap", &kRouterTapProgram, false, [](const std::string& url) { return "router-tap: listening on " + url; }},
    {"error-monitor", &kErrorMonitorProgram, true,
     [](const std::string& url) { return "error-monitor: listening on " + url; }},
    // No proxy answers on the test's bus: the line that says so names the bus it asked.
    {"proxy-status", &kProxyStatusProgram, false,
     [](const std::string& url) { return "proxy-status: no TaveloProxy answered at " + url; }},
};

struct BusOptionCase {
  const char* name;
  bool environmentHasTheServer;  // else CORVALE_BUS_URL names a port where no server listens
  std::vector<std::string> (*args)(const std::string& url);
};

const BusOptionCase kJoinCases[] = {
    {"ShortFlagOverTheEnvironment", false, [](const std::string& url) { return std::vector<std::string>{"-s", url}; }},
    {"LongFlagOverTheEnvironment", false,
     [](const std::string& url) { return std::vector<std::string>{"--server=" + url}; }},
    {"ListOfServers", false,
     [](const std::string& url) { return std::vector<std::string>{"--server", url + "," + url}; }},
    {"EnvironmentAlone", true, [](const std::string&) { return std::vector<std::string>{}; }},
};

class ToolBusOptionsTest : public test_support::NatsServerSuite {};

TEST_F(ToolBusOptionsTest, TheFlagsStandOverTheEnvironment) {
  const std::string nowhere = UrlWithNoServer();
  for (const BusTool& tool : kBusTools) {
    for (const BusOptionCase& c : kJoinCases) {
      SCOPED_TRACE(std::string(tool.name) + " " + c.name);
      std::vector<std::string> args = c.args(Server().Url());
      if (tool.program == &kProxyStatusProgram) args.insert(args.end(), {"--timeout", "200"});
      ChildProcess child(*tool.program, args, ChildProcess::Output::kCapture,
                         {"CORVALE_BUS_URL=" + (c.environmentHasTheServer ? Server().Url() : nowhere)});
      const std::string line = tool.joined(Server().Url());
      EXPECT_TRUE(tool.toStdout ? child.WaitForStdout(line) : child.WaitForStderr(line)) << line;
      child.Signal(SIGTERM);
      EXPECT_TRUE(child.Wait());
    }
  }
}

TEST_F(ToolBusOptionsTest, AFileNamedByAFlagThatCannotBeLoadedKeepsTheToolOffTheBus) {
  const std::vector<std::vector<std::string>> flags = {
      {"--creds", "/nonexistent/tool.creds"},
      {"--tls-ca", "/nonexistent/ca.pem"},
  };
  for (const BusTool& tool : kBusTools) {
    for (const std::vector<std::string>& flag : flags) {
      SCOPED_TRACE(std::string(tool.name) + " " + flag.front());
      std::vector<std::string> args = {"-s", Server().Url()};
      args.insert(args.end(), flag.begin(), flag.end());
      const RunResult run = RunToEnd(*tool.program, args);
      EXPECT_EQ(run.exitCode, kExitNoBus) << run.Stderr();
      EXPECT_NE(run.Stderr().find(std::string(tool.name) + ": cannot reach the bus at " + Server().Url()),
                std::string::npos)
          << run.Stderr();
    }
  }
}

// A URL may carry a user and password; the lines that name the bus leave them out.
TEST_F(ToolBusOptionsTest, TheLinesThatNameTheBusKeepNoCredentials) {
  const std::string withCredentials = "nats://tap:secret@127.0.0.1:" + std::to_string(Server().Port());
  for (const BusTool& tool : kBusTools) {
    SCOPED_TRACE(tool.name);
    std::vector<std::string> args = {"-s", withCredentials};
    if (tool.program == &kProxyStatusProgram) args.insert(args.end(), {"--timeout", "200"});
    ChildProcess child(*tool.program, args);
    const std::string line = tool.joined(Server().Url());
    const std::optional<std::string> seen = tool.toStdout ? child.WaitForStdout(line) : child.WaitForStderr(line);
    ASSERT_TRUE(seen) << line;
    EXPECT_EQ(seen->find("secret"), std::string::npos) << *seen;
    child.Signal(SIGTERM);
    EXPECT_TRUE(child.Wait());
  }
}

// router-send joins the bus through the bus classes, which read the same settings.
TEST_F(ToolBusOptionsTest, RouterSendTakesTheFlagsToo) {
  test_support::NatsTestClient watcher(Server().Url());
  NatsSubscriptionPtr subscription = watcher.SubscribeSync("corvale.router.6123");
  const RunResult sent = RunToEnd(kRouterSendProgram, {"-s", Server().Url(), "--id", "0x6123"},
                                  {"CORVALE_BUS_URL=" + UrlWithNoServer()});
  EXPECT_EQ(sent.exitCode, kExitOk) << sent.Stderr();
  EXPECT_TRUE(test_support::NatsTestClient::Next(subscription.get()));

  const RunResult refused =
      RunToEnd(kRouterSendProgram, {"-s", Server().Url(), "--creds", "/nonexistent/tool.creds", "--id", "0x6123"});
  EXPECT_EQ(refused.exitCode, kExitNoBus) << refused.Stderr();
  EXPECT_NE(refused.Stderr().find("router-send: cannot reach the bus"), std::string::npos) << refused.Stderr();
}

// router-send names the bus only when it cannot reach it: that line keeps no credentials either,
// in a single send and in a replay.
TEST_F(ToolBusOptionsTest, RouterSendNamesAnUnreachableBusWithoutItsCredentials) {
  const std::string nowhere = UrlWithNoServer();
  const std::string withCredentials = "nats://tap:secret@" + nowhere.substr(nowhere.find("://") + 3);
  const std::string record = testing::TempDir() + "/credentials_replay.jsonl";
  {
    std::ofstream file(record);
    file << R"({"mono_ns":1,"subject":"corvale.router.6123","headers":{},"payload_hex":"23610400"})" << '\n';
  }
  const std::vector<std::vector<std::string>> invocations = {
      {"-s", withCredentials, "--id", "0x6123"},
      {"-s", withCredentials, "--replay", record},
  };
  for (const std::vector<std::string>& args : invocations) {
    SCOPED_TRACE(args[2]);
    const RunResult run = RunToEnd(kRouterSendProgram, args);
    EXPECT_EQ(run.exitCode, kExitNoBus) << run.Stderr();
    EXPECT_NE(run.Stderr().find("cannot reach the bus at nats://127.0.0.1:"), std::string::npos) << run.Stderr();
    EXPECT_EQ(run.Stderr().find("secret"), std::string::npos) << run.Stderr();
  }
}

TEST(ToolBusOptionsArgumentsTest, AnEmptyValueIsAUsageError) {
  for (const BusTool& tool : kBusTools) {
    for (const char* flag : {"--server=", "--creds=", "--tls-key="}) {
      SCOPED_TRACE(std::string(tool.name) + " " + flag);
      const RunResult run = RunToEnd(*tool.program, {flag});
      EXPECT_EQ(run.exitCode, kExitUsage);
      EXPECT_NE(run.Stderr().find("Try '" + std::string(tool.name) + " --help'."), std::string::npos) << run.Stderr();
    }
  }
}

TEST(ToolBusOptionsArgumentsTest, TheHelpOfEachToolNamesTheFlags) {
  for (const std::string* program : {&kRouterTapProgram, &kErrorMonitorProgram, &kProxyStatusProgram,
                                     &kRouterSendProgram}) {
    SCOPED_TRACE(*program);
    const RunResult run = RunToEnd(*program, {"--help"});
    EXPECT_EQ(run.exitCode, kExitOk);
    for (const char* flag : {"  -s, --server=URL ", "      --creds=FILE ", "      --tls-ca=FILE ",
                             "      --tls-cert=FILE ", "      --tls-key=FILE "}) {
      EXPECT_NE(run.Stdout().find(flag), std::string::npos) << flag << run.Stdout();
    }
  }
}

}  // namespace
