// Tavelo failing the proxy: absent while the startup tries to connect, present but never
// reading while router messages keep coming, and reading slowly but steadily behind a full
// send buffer. A stop signal ends the proxy within the shutdown's bounds, its memory stays
// within the bus client's bounds, and a Tavelo that keeps reading keeps its connection.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "tests/support/tavelo_frames.h"
#include <atomic>
#include <cstdio>
#include <iterator>
#include <ostream>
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
  ASSERT_NO_FATAL_FAILURE(PublishBurst(member, 2 * kBurst + 1, kBurst));
  const auto afterThird = SettledResidentKiB(Proxy().Pid());
  ASSERT_TRUE(afterThird);
  RecordProperty("rss_after_first_burst_kib", std::to_string(*afterFirst));
  RecordProperty("rss_after_second_burst_kib", std::to_string(*afterSecond));
  RecordProperty("rss_after_third_burst_kib", std::to_string(*afterThird));
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer keeps freed blocks in quarantine, so the drops would show as growth.
  // Unbounded, every burst would add what the first did. The second still grows the
  // allocator's and the client's own buffers once (about half of the first, some 21 MB);
  // from the third on a bounded proxy keeps nothing more (some 30 KB were seen).
  EXPECT_LT(*afterThird - *afterSecond, (*afterFirst - *before) / 8)
      << "from " << *before << " KiB the first burst took the proxy to " << *afterFirst << " KiB, the second to "
      << *afterSecond << " KiB, the third to " << *afterThird << " KiB";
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
  // The sanitizers' own memory (AddressSanitizer's quarantine, ThreadSanitizer's shadow)
  // is no part of the program's bound.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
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

// A Tavelo that reads every connection of the proxy's, one after the other, `chunk` bytes at a
// time with a pause of `gap` after each read until ReadFast, through a receive buffer of
// `receiveBuffer` bytes (0: the system's default). Keeps the numbers of the
// numbered router messages in the order they arrived. Its thread is the fixture's; every
// method is safe from the test's thread.
class PacedTavelo {
 public:
  PacedTavelo(std::uint16_t port, std::size_t chunk, std::chrono::milliseconds gap, int receiveBuffer)
      : m_chunk(chunk), m_gap(gap) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (receiveBuffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
      if (fd >= 0) ::close(fd);
      return;
    }
    m_listener = fd;
    m_thread = std::thread([this] { Run(); });
  }
  ~PacedTavelo() {
    {
      std::lock_guard lock(m_lock);
      m_stopping = true;
      if (m_current >= 0) ::shutdown(m_current, SHUT_RDWR);
    }
    m_changed.notify_all();
    if (m_listener >= 0) ::shutdown(m_listener, SHUT_RDWR);
    if (m_thread.joinable()) m_thread.join();
    if (m_listener >= 0) ::close(m_listener);
  }
  PacedTavelo(const PacedTavelo&) = delete;
  PacedTavelo& operator=(const PacedTavelo&) = delete;

  bool Listening() const { return m_listener >= 0; }
  void ReadFast() {
    {
      std::lock_guard lock(m_lock);
      m_fast = true;
    }
    m_changed.notify_all();
  }
  std::size_t BytesRead() const {
    std::lock_guard lock(m_lock);
    return m_bytesRead;
  }
  std::size_t Connections() const {
    std::lock_guard lock(m_lock);
    return m_connections;
  }
  std::vector<std::uint32_t> Numbers() const {
    std::lock_guard lock(m_lock);
    return m_numbers;
  }

 private:
  void Run() {
    for (;;) {
      const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      {
        std::lock_guard lock(m_lock);
        if (m_stopping) {
          ::close(fd);
          return;
        }
        m_current = fd;
        ++m_connections;
      }
      Read(fd);
      {
        std::lock_guard lock(m_lock);
        m_current = -1;
      }
      ::close(fd);
    }
  }
  void Read(int fd) {
    std::vector<std::uint8_t> stream;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      bool fast = false;
      {
        std::lock_guard lock(m_lock);
        fast = m_fast;
      }
      const ssize_t count = ::recv(fd, buffer.data(), fast ? buffer.size() : m_chunk, 0);
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      stream.insert(stream.end(), buffer.begin(), buffer.begin() + count);
      const auto parsed = test_support::ParseFrames(stream);
      std::unique_lock lock(m_lock);
      m_bytesRead += static_cast<std::size_t>(count);
      for (const auto& frame : parsed.frames) {
        if (frame.id != kNumberedRouterId || frame.bytes.size() < 8) continue;
        std::uint32_t number = 0;
        for (int i = 0; i < 4; ++i) number |= static_cast<std::uint32_t>(frame.bytes[4 + i]) << (8 * i);
        m_numbers.push_back(number);
      }
      stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(parsed.tailOffset));
      // The pace of the reader, ended early by ReadFast or the stop.
      if (!m_fast) m_changed.wait_for(lock, m_gap, [this] { return m_fast || m_stopping; });
    }
  }

  const std::size_t m_chunk;
  const std::chrono::milliseconds m_gap;
  int m_listener = -1;
  mutable std::mutex m_lock;  // guards everything below
  std::condition_variable m_changed;
  int m_current = -1;
  bool m_fast = false;
  bool m_stopping = false;
  std::size_t m_connections = 0;
  std::size_t m_bytesRead = 0;
  std::vector<std::uint32_t> m_numbers;
  std::thread m_thread;  // last: started once the members above exist
};

// A Tavelo that reads 1 KiB every 125 ms (8 KiB/s) behind a send buffer full of router
// messages: the proxy waits for room far longer than its 5 s send-progress timeout, yet the
// connection counts as alive all along, since Tavelo keeps acknowledging; nothing is declared
// lost, and every message arrives once and in order on the one connection.
struct SlowReaderCase {
  const char* name;
  std::size_t chunk;
  std::chrono::milliseconds gap;
  int receiveBuffer;      // 0: the system's default
  std::size_t readFirst;  // what it reads slowly behind the full buffer: about twelve seconds
};
void PrintTo(const SlowReaderCase& c, std::ostream* out) { *out << c.name; }

const SlowReaderCase kSlowReaderCases[] = {
    {"EightKiBASecondSmallBuffer", 1024, 125ms, 4096, 96 * 1024},
};

class SlowTaveloTest : public StationTest, public ::testing::WithParamInterface<SlowReaderCase> {};

TEST_P(SlowTaveloTest, ATaveloThatReadsSlowlyButSteadilyKeepsItsConnectionAndTheOrder) {
  const SlowReaderCase& c = GetParam();
  PacedTavelo tavelo(kTaveloPort, c.chunk, c.gap, c.receiveBuffer);
  ASSERT_TRUE(tavelo.Listening());
  ASSERT_NO_FATAL_FAILURE(StartErrorMonitor());
  StartProxy();
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Connected to Tavelo after 0 attempts")));
  ASSERT_TRUE(Proxy().WaitFor(PaneLine("status", "Successfully created Tavelo Proxy Message Router Handler")));

  // More than the proxy's send buffer (4 MiB at most) holds, fewer than one subscription does.
  constexpr std::uint32_t kBurst = 200'000;
  test_support::NatsTestClient member(BusUrl());
  ASSERT_NO_FATAL_FAILURE(PublishBurst(member, 1, kBurst));
  bool lost = false;
  const auto followProxy = [&] {
    Follow(
        Proxy(), [&](const std::string& line) { lost = lost || line.find("Connection to Tavelo lost") != std::string::npos; },
        100ms);
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        followProxy();
        return tavelo.BytesRead() >= c.readFirst || lost;
      },
      60s));
  EXPECT_FALSE(lost) << "a Tavelo that keeps reading was declared lost";
  EXPECT_LT(tavelo.Numbers().size(), kBurst) << "the proxy never had to wait for Tavelo";
  tavelo.ReadFast();
  ASSERT_TRUE(WaitUntil(
      [&] {
        followProxy();
        const auto numbers = tavelo.Numbers();
        return !numbers.empty() && numbers.back() == kBurst;
      },
      60s))
      << tavelo.Numbers().size() << " messages reached Tavelo";
  followProxy();
  EXPECT_FALSE(lost);
  EXPECT_EQ(tavelo.Connections(), 1u);
  EXPECT_EQ(SequenceFault(tavelo.Numbers(), 1, kBurst), "");

  Proxy().Signal(SIGTERM);
  EXPECT_EQ(Proxy().Wait(kStopBound), 0) << "still running " << kStopBound.count() << " s after SIGTERM";
}

INSTANTIATE_TEST_SUITE_P(Readers, SlowTaveloTest, ::testing::ValuesIn(kSlowReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
