// Router messages that come while the startup still tries to reach Tavelo: they wait for the
// startup's session start and then reach Tavelo behind the request message, in the order
// they were sent, each once.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/fault_support.h"
#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kMessages = 20;

class LateTaveloTest : public StationTest {};

TEST_F(LateTaveloTest, RouterMessagesSentDuringTheConnectionAttemptsFollowTheRequestMessageInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  // No Tavelo yet: the startup's attempts are refused, a second apart.
  StartProxy();
  ASSERT_TRUE(Proxy().WaitFor("Verified Master IP Address")) << Proxy().Transcript();
  ASSERT_TRUE(WaitUntil([&] { return natsConnection_Status(BusClient().Get()) == NATS_CONN_STATUS_CONNECTED; }));
  const test_support::Headers headers{{"Corvale-Sender", "7"}, {"Corvale-Call", "submit"}};
  for (std::uint32_t n = 1; n <= kMessages; ++n) BusClient().Publish(kNumberedRouterSubject, NumberedRouterMessage(n), headers);

  // Tavelo comes within the five attempts.
  ASSERT_NO_FATAL_FAILURE(StartSimulator());
  const std::optional<std::vector<std::string>> lines =
      Simulator().LinesUntil([](const std::string& line) { return NumberAtTavelo(line) == kMessages; });
  ASSERT_TRUE(lines) << Simulator().Transcript() << Proxy().Transcript();

  std::vector<std::uint32_t> numbers;
  bool requestFirst = false;
  for (const std::string& line : *lines) {
    if (line.find("C_MSG_ID_TAVELO_REQUEST_MESSAGE") != std::string::npos && numbers.empty()) requestFirst = true;
    if (const auto n = NumberAtTavelo(line)) numbers.push_back(*n);
  }
  EXPECT_TRUE(requestFirst) << "a router message reached Tavelo before the request message";
  EXPECT_EQ(SequenceFault(numbers, 1, kMessages), "");
  // The proxy's lines up to the last of them: each passed on, none failed for want of Tavelo.
  std::uint32_t handled = 0;
  const std::optional<std::vector<std::string>> proxyLines = Proxy().LinesUntil([&](const std::string& line) {
    if (line.find("Message Handler Received - C_MSG_ID_UHFC3_RADIO_FAULTS_RSP") != std::string::npos) ++handled;
    return handled == kMessages;
  });
  ASSERT_TRUE(proxyLines) << Proxy().Transcript();
  for (const std::string& line : *proxyLines) {
    EXPECT_EQ(line.find("Unable to send data"), std::string::npos) << line;
    EXPECT_EQ(line.find("Attempt to reconnect to server failed"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace e2e
