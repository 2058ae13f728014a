// What a join of the bus could not make is made again while the bus is there, without a new
// join: a subscription that the router refused at the startup, an Error Monitor member that
// no monitor answered. The first failure is one Error line, the later success another.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/bus/bus_wire.h"
#include "tests/integration/ctrl/ctrl_test_environment.h"

namespace {

using namespace std::chrono_literals;

// The retries back off to a few seconds apart; a sanitizer build on a loaded machine may
// need several of them.
constexpr auto kRetryDeadline = 30s;

// The first line of the sink that begins with prefix, within the deadline.
std::optional<ReportLine> AwaitLineStartingWith(const CRecordingReporter& sink, const std::string& prefix) {
  const auto deadline = std::chrono::steady_clock::now() + kRetryDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const ReportLine& line : sink.Lines()) {
      if (line.text.rfind(prefix, 0) == 0) return line;
    }
    std::this_thread::sleep_for(20ms);
  }
  return std::nullopt;
}

class JoinRetryTest : public CtrlTest {};

TEST_F(JoinRetryTest, ARegistrationRefusedAtTheStartupStandsOnceTheRouterTakesIt) {
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  StartMonitor();
  CFakeMessageRouter& router = InstallFakeRouter();
  router.SetRegisterResult(RPC_E_TIMEOUT);  // a server that confirms the subscriptions too late
  CreateController();
  Initialize();
  ASSERT_TRUE(Sink().WaitFor(Error("Failed to register for message with Message Router")));

  router.SetRegisterResult(S_OK);
  const std::optional<ReportLine> registered =
      AwaitLineStartingWith(Sink(), "Registered for message with Message Router after ");
  ASSERT_TRUE(registered) << "the registration was not made again";
  EXPECT_EQ(registered->pane, kErrorPane);
  ASSERT_NE(router.HeldCallback(), nullptr);

  // The failure was told once, however often it was tried.
  EXPECT_GE(router.Registered().size(), 2u);
  std::size_t failures = 0;
  for (const ReportLine& line : Sink().Lines()) failures += line.text == "Failed to register for message with Message Router";
  EXPECT_EQ(failures, 1u);
  // The announcement was made once, at the startup.
  EXPECT_EQ(router.Announced().size(), 1u);
}

TEST_F(JoinRetryTest, AnErrorMonitorMemberThatNoMonitorAnsweredIsMadeWhenOneAppears) {
  WriteIdInfo("[PROCESS]\nTaveloProxy=4242\n");
  CreateController();
  Initialize();
  ASSERT_TRUE(Sink().WaitFor(Error("Failed to create Error Monitor member")));
  // What is told meanwhile reaches no monitor, and is counted.
  EXPECT_GT(Ctrl().StatusSnapshot().reportsWithoutMember, 0u);

  StartMonitor();
  const std::optional<ReportLine> created = AwaitLineStartingWith(Sink(), "Created Error Monitor member after ");
  ASSERT_TRUE(created) << "the membership was not made again";
  EXPECT_EQ(created->pane, kErrorPane);
  EXPECT_EQ(Monitor().Messages(kAddMemberSubject).size(), 1u);
  // Lines reach the monitor from then on, the line of the success among them.
  Report("after the membership", kStatusPane);
  EXPECT_TRUE(Monitor().MessagesBefore(kReportTextSubject, "after the membership"));
}

}  // namespace
