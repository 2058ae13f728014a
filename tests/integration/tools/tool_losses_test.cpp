// The tools never lose silently: a burst of 200,000 router messages that outruns router-tap
// waits in its queue and is shown and recorded whole; and where the queue is made too small
// to hold a burst, router-tap and error-monitor say on standard error how many messages were
// dropped and end with status 3. The tools' standard output is read only after the burst, so
// that they fall behind as a slow terminal would make them.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/tools/tool_run.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;
using test_support::NatsTestClient;

constexpr int kBurst = 200000;

// count messages on subject, as fast as the client takes them, then one flush; each payload
// carries its index so that a line shows which message it is.
void PublishBurst(NatsTestClient& member, const std::string& subject, int count) {
  for (int i = 0; i < count; ++i) {
    const std::vector<std::uint8_t> payload = {0x23, 0x61, 0x08, 0x00, static_cast<std::uint8_t>(i),
                                               static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i >> 16),
                                               0x00};
    ASSERT_EQ(member.TryPublish(subject, payload), NATS_OK) << "message " << i;
  }
  ASSERT_EQ(natsConnection_FlushTimeout(member.Get(), 30000), NATS_OK);
}

// Reads stdout until its end (the tool has closed it) or a minute without a line; the count.
std::size_t CountStdoutLines(ChildProcess& tool) {
  std::size_t lines = 0;
  while (tool.ReadStdoutLine(std::chrono::seconds(60))) ++lines;
  return lines;
}

std::string AllStderr(ChildProcess& tool) {
  std::string text;
  while (auto line = tool.ReadStderrLine(std::chrono::seconds(5))) text += *line + "\n";
  return text;
}

class ToolLossesTest : public test_support::NatsServerSuite {
 protected:
  std::unique_ptr<ChildProcess> StartTap(std::vector<std::string> extraArgs) {
    std::vector<std::string> args = {"--server", Server().Url()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    auto tap = std::make_unique<ChildProcess>(kRouterTapProgram, args);
    if (!tap->WaitForStderr("router-tap: listening on " + Server().Url())) ADD_FAILURE() << "router-tap did not start";
    return tap;
  }
};

TEST_F(ToolLossesTest, RouterTapShowsAndRecordsABurstOf200000Whole) {
  CTempDir dir;
  const std::string record = dir.Path() + "/burst.jsonl";
  std::unique_ptr<ChildProcess> tap = StartTap({"--count", std::to_string(kBurst), "--record", record});
  NatsTestClient member(Server().Url());
  PublishBurst(member, "corvale.router.6123", kBurst);

  EXPECT_EQ(CountStdoutLines(*tap), static_cast<std::size_t>(kBurst));
  EXPECT_EQ(tap->Wait(std::chrono::seconds(60)), kExitOk);
  const std::string stderrText = AllStderr(*tap);
  EXPECT_EQ(stderrText.find("dropped"), std::string::npos) << stderrText;
  const std::string recorded = ReadWholeFile(record);
  EXPECT_EQ(static_cast<std::size_t>(std::count(recorded.begin(), recorded.end(), '\n')),
            static_cast<std::size_t>(kBurst));
  // The last message of the burst is the last line: none was lost on the way or reordered.
  EXPECT_NE(recorded.rfind("\"payload_hex\":\"236108003F0D0300\"}\n"), std::string::npos)
      << recorded.substr(recorded.size() > 300 ? recorded.size() - 300 : 0);
}

struct ForcedDropCase {
  const char* name;
  std::vector<std::string> args;  // besides --pending-messages 100
  std::string endLine;            // a line of stderr at the end besides the drop lines
};

TEST_F(ToolLossesTest, RouterTapWithATinyQueueSaysWhatItDroppedAndEndsWithThree) {
  constexpr int kMessages = 20000;
  const ForcedDropCase cases[] = {
      {"CountNotReached", {"--count", std::to_string(kMessages)}, "router-tap: ended after "},
      {"NoCount", {}, ""},
  };
  for (const ForcedDropCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--pending-messages", "100"});
    std::unique_ptr<ChildProcess> tap = StartTap(args);
    NatsTestClient member(Server().Url());
    PublishBurst(member, "corvale.router.6123", kMessages);

    // The watcher tells while the tap is still behind, before its end.
    const std::optional<std::string> dropLine = tap->WaitForStderr(" messages dropped between ", std::chrono::seconds(30));
    ASSERT_TRUE(dropLine);
    EXPECT_NE(dropLine->find("(100 messages, 536870912 bytes) was full"), std::string::npos) << *dropLine;
    tap->Signal(SIGTERM);
    const std::size_t shown = CountStdoutLines(*tap);
    EXPECT_LT(shown, static_cast<std::size_t>(kMessages));
    EXPECT_EQ(tap->Wait(std::chrono::seconds(30)), kExitIncomplete);
    const std::string stderrText = AllStderr(*tap);
    EXPECT_NE(stderrText.find(" messages dropped in all: "), std::string::npos) << stderrText;
    if (!c.endLine.empty()) {
      EXPECT_NE(stderrText.find(c.endLine), std::string::npos) << stderrText;
    }
  }
}

TEST_F(ToolLossesTest, ErrorMonitorWithATinyQueueSaysWhatItDroppedAndEndsWithThree) {
  auto monitor = std::make_unique<ChildProcess>(
      kErrorMonitorProgram, std::vector<std::string>{"--server", Server().Url(), "--pending-messages", "10"});
  ASSERT_TRUE(monitor->WaitForStdout("error-monitor: listening on " + Server().Url()));
  NatsTestClient member(Server().Url());
  constexpr int kReports = 20000;
  for (int i = 0; i < kReports; ++i) {
    ASSERT_EQ(member.TryPublish(kReportTextSubject, {'r', 'e', 'p', 'o', 'r', 't', 0}, {{kMemberHeader, "M"}}),
              NATS_OK);
  }
  ASSERT_EQ(natsConnection_FlushTimeout(member.Get(), 30000), NATS_OK);

  const std::optional<std::string> dropLine =
      monitor->WaitForStderr("error-monitor: ", std::chrono::seconds(30));
  ASSERT_TRUE(dropLine);
  EXPECT_NE(dropLine->find(" messages dropped between "), std::string::npos) << *dropLine;
  monitor->Signal(SIGTERM);
  EXPECT_LT(CountStdoutLines(*monitor), static_cast<std::size_t>(kReports));
  EXPECT_EQ(monitor->Wait(std::chrono::seconds(30)), kExitIncomplete);
  const std::string stderrText = AllStderr(*monitor);
  EXPECT_NE(stderrText.find("error-monitor: "), std::string::npos) << stderrText;
  EXPECT_NE(stderrText.find(" messages dropped in all: "), std::string::npos) << stderrText;
}

}  // namespace
