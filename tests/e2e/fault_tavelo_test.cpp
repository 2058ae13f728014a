// Tavelo failing the proxy: absent while the startup tries to connect, and present but
// never reading while router messages keep coming. A stop signal ends the proxy within
// the shutdown's bounds either way, and its memory stays within the bus client's bounds.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/fault_support.h"
#include "tests/e2e/station_test.h"

namespace e2e {
namespace {

using namespace std::chrono_literals;

// Shutdown gives each of its two worker threads at most 2000 ms; the rest is the process's
// own start and end.
constexpr auto kStopBound = 3s;

class TaveloFaultTest : public StationTest {};

std::string HexId(std::uint16_t id) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(id));
  return text;
}

TEST_F(TaveloFaultTest, ASigtermDuringTheStartupsConnectionAttemptsEndsTheProxyWithZeroInTime) {
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  // No Tavelo: each attempt is refused and followed by a pause of a second.
  StartProxy();
  ASSERT_TRUE(Proxy().WaitFor("Verified Master IP Address"));
  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(kStopBound), 0) << "still running " << kStopBound.count() << " s after SIGTERM";
}

// Router messages, each with its sender, as another member floods them.
void PublishBurst(test_support::NatsTestClient& member, std::uint32_t first, std::uint32_t count) {
  const test_support::Headers headers{{"Corvale-Sender", "7"}, {"Corvale-Call", "submit"}};
  for (std::uint32_t n = first; n < first + count; ++n) {
    member.TryPublish(kNumberedRouterSubject, NumberedRouterMessage(n), headers);
  }
  ASSERT_EQ(natsConnection_FlushTimeout(member.Get(), 30000), NATS_OK);
}

// The proxy's resident memory once it has stopped changing (three readings 200 ms apart
// within 1 MiB): the bus client has taken in what the server sent.
std::optional<long> SettledResidentKiB(pid_t pid) {
  std::vector<long> readings;
  std::optional<long> settled;
  WaitUntil(
      [&] {
        const auto now = ResidentKiB(pid);
        if (!now) return true;
        readings.push_back(*now);
        if (readings.size() >= 3) {
          const auto [low, high] = std::minmax({readings.rbegin()[0], readings.rbegin()[1], readings.rbegin()[2]});
          if (high - low < 1024) settled = high;
        }
        return settled.has_value();
      },
      20s);
  return settled;
}

TEST_F(TaveloFaultTest, ATaveloThatNeverReadsHoldsNeitherTheStopNorUnboundedMemory) {
  SilentTavelo tavelo(kTaveloPort);
  ASSERT_TRUE(tavelo.Listening());
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  StartProxy();
  ASSERT_TRUE(tavelo.Accept());
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Successfully created Tavelo Proxy Message Router Handler")));

  // Each burst is larger than the relay's backlog holds (262,144 messages): past the first,
  // what the proxy cannot pass on is dropped by its bus client, not kept.
  constexpr std::uint32_t kBurst = 300'000;
  test_support::NatsTestClient member(BusUrl());
  const auto before = SettledResidentKiB(Proxy().Pid());
  ASSERT_TRUE(before);
  RecordProperty("rss_before_kib", std::to_string(*before));
  ASSERT_NO_FATAL_FAILURE(PublishBurst(member, 1, kBurst));
  const auto afterFirst = SettledResidentKiB(Proxy().Pid());
  ASSERT_TRUE(afterFirst);
  ASSERT_NO_FATAL_FAILURE(PublishBurst(member, kBurst + 1, kBurst));
  const auto afterSecond = SettledResidentKiB(Proxy().Pid());
  ASSERT_TRUE(afterSecond);
  RecordProperty("rss_after_first_burst_kib", std::to_string(*afterFirst));
  RecordProperty("rss_after_second_burst_kib", std::to_string(*afterSecond));
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine, so the drops would show as growth.
  // Unbounded, the second burst would add what the first did.
  EXPECT_LT(*afterSecond - *afterFirst, (*afterFirst - *before) / 2)
      << "from " << *before << " KiB the first burst took the proxy to " << *afterFirst << " KiB, the second to "
      << *afterSecond << " KiB";
#endif

  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(kStopBound), 0) << "still running " << kStopBound.count() << " s after SIGTERM";
}

// Router messages of a megabyte each, the server's largest, on several subscribed IDs, while
// Tavelo reads nothing: a queued message keeps only what the relay will read of it, so the
// proxy's memory stays bounded however large the messages are.
TEST_F(TaveloFaultTest, LargeRouterMessagesWhileTaveloIsStuckKeepTheMemoryBounded) {
  SilentTavelo tavelo(kTaveloPort);
  ASSERT_TRUE(tavelo.Listening());
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  StartProxy();
  ASSERT_TRUE(tavelo.Accept());
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Successfully created Tavelo Proxy Message Router Handler")));

  constexpr std::size_t kMessageBytes = 1'000'000;
  constexpr int kMessages = 1200;  // 1.2 GB, far beyond any bound the relay keeps
  const std::uint16_t ids[] = {0x6123, 0x6125, 0x6126, 0x8115, 0x8116, 0x8117, 0x8118, 0x8154, 0x8155, 0x8156};
  const test_support::Headers headers{{"Corvale-Sender", "7"}, {"Corvale-Call", "submit"}};
  test_support::NatsTestClient member(BusUrl());
  // Small messages first, until the relay's sends to Tavelo wait: from then on what comes
  // is held in the proxy.
  ASSERT_NO_FATAL_FAILURE(PublishBurst(member, 1, 50'000));
  std::atomic<long> mostKiB{0};
  {
    std::jthread sampler([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (const auto now = ResidentKiB(Proxy().Pid())) mostKiB = std::max(mostKiB.load(), *now);
        std::this_thread::sleep_for(20ms);
      }
    });
    for (int i = 0; i < kMessages; ++i) {
      const std::uint16_t id = ids[i % std::size(ids)];
      std::vector<std::uint8_t> message(kMessageBytes, 0x5A);
      message[0] = static_cast<std::uint8_t>(id);
      message[1] = static_cast<std::uint8_t>(id >> 8);
      member.TryPublish("corvale.router." + HexId(id), message, headers);
    }
    ASSERT_EQ(natsConnection_FlushTimeout(member.Get(), 60000), NATS_OK);
    const auto settled = SettledResidentKiB(Proxy().Pid());
    ASSERT_TRUE(settled);
  }
  RecordProperty("rss_most_kib", std::to_string(mostKiB.load()));
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(mostKiB.load(), 200 * 1024) << "the proxy's resident memory reached " << mostKiB.load() << " KiB";
#endif
  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(kStopBound), 0) << "still running " << kStopBound.count() << " s after SIGTERM";
}

// Tavelo closes the proxy's connection and keeps listening: the proxy notices the close
// before its next block, connects again with the request message first, and every router
// message sent after the close reaches Tavelo once and in order.
TEST_F(TaveloFaultTest, TaveloClosingItsConnectionAndComingBackLosesNoRouterMessage) {
  ASSERT_NO_FATAL_FAILURE(StartLink());
  constexpr std::uint32_t kMember = 7;
  SendRouterMessage(NumberedRouterMessage(1), kMember);
  ASSERT_TRUE(Simulator().WaitFor([](const std::string& line) { return NumberAtTavelo(line) == 1u; }))
      << Simulator().Transcript();

  Simulator().Signal(SIGUSR1);
  ASSERT_TRUE(Simulator().WaitFor("SIGUSR1: closed the proxy's connection")) << Simulator().Transcript();

  static constexpr std::uint32_t kFirst = 2;
  static constexpr std::uint32_t kLast = 7;
  for (std::uint32_t n = kFirst; n <= kLast; ++n) SendRouterMessage(NumberedRouterMessage(n), kMember);
  const auto lines =
      Simulator().LinesUntil([](const std::string& line) { return NumberAtTavelo(line) == kLast; }, 20s);
  ASSERT_TRUE(lines) << Simulator().Transcript() << Proxy().Transcript();
  std::vector<std::uint32_t> numbers;
  bool requestFirst = false;
  for (const std::string& line : *lines) {
    if (line.find("RX 9103 C_MSG_ID_TAVELO_REQUEST_MESSAGE") != std::string::npos && numbers.empty()) {
      requestFirst = true;
    }
    if (const auto n = NumberAtTavelo(line)) numbers.push_back(*n);
  }
  EXPECT_TRUE(requestFirst) << "the new connection must open with the request message";
  EXPECT_EQ(SequenceFault(numbers, kFirst, kLast), "") << Simulator().Transcript();
  EXPECT_TRUE(Proxy().WaitFor(PaneLine("error", "Connection to Tavelo lost"))) << Proxy().Transcript();
}

}  // namespace
}  // namespace e2e
