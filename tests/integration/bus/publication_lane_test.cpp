// The router's publications on a connection of their own, through real servers: every
// message published arrives once and in order while the publications move onto that
// connection, back onto the main one when it is lost, and onto a new one after it is back;
// a server that refuses the extra connection keeps them on the main one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/connection_events.h"
#include "platform/bus/publication_lane.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/support/nats_server_fixture.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;
using test_support::NatsTestClient;

constexpr const char* kSubject = "corvale.router.6101";
constexpr auto kReconnectTimeout = 30s;

std::shared_ptr<BusConnection> WatchedConnection(const std::string& url) {
  BusOptions options = TestBusOptions(url);
  options.reportConnectionEvents = true;
  std::shared_ptr<BusConnection> connection;
  std::string error;
  if (FAILED(BusConnection::Connect(options, &connection, &error))) ADD_FAILURE() << "cannot connect: " << error;
  return connection;
}

natsStatus PublishNumber(CPublicationLane& lane, std::uint32_t number) {
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, kSubject, nullptr, reinterpret_cast<const char*>(&number), sizeof number);
  NatsMsgPtr msg(raw);
  if (s == NATS_OK) s = lane.Publish(msg.get());
  return s;
}

// Checks `done` until it holds or the deadline passes, each time after `step` (which may
// publish, so that a change meets traffic).
bool Until(const std::function<bool()>& done, const std::function<void()>& step = [] {},
           std::chrono::milliseconds timeout = kEventTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
}

// Reads the numbers that arrive on a subscription and says what is wrong with them.
class NumberReader {
 public:
  explicit NumberReader(natsSubscription* subscription) : m_subscription(subscription) {}

  // Reads until `last` has come (or the deadline); "" when from..last came once each, in order.
  std::string ReadThrough(std::uint32_t from, std::uint32_t last) {
    std::uint32_t expected = from;
    while (expected <= last) {
      NatsMsgPtr msg = NatsTestClient::Next(m_subscription, 10000);
      if (!msg) return "nothing after " + std::to_string(expected - 1);
      std::uint32_t number = 0;
      if (natsMsg_GetDataLength(msg.get()) != sizeof number) return "a message of another size";
      std::memcpy(&number, natsMsg_GetData(msg.get()), sizeof number);
      if (number < from) continue;  // from before the stretch being checked
      if (number != expected) return "got " + std::to_string(number) + " where " + std::to_string(expected) + " was due";
      ++expected;
    }
    return "";
  }

 private:
  natsSubscription* m_subscription;
};

TEST(PublicationLaneTest, PublicationsMoveOntoTheirOwnConnectionInTheOrderPublished) {
  test_support::NatsServer server;
  NatsTestClient reader(server.Url());
  NatsSubscriptionPtr subscription = reader.SubscribeSync(kSubject);
  // Everything is read after the stream has ended.
  ASSERT_EQ(natsSubscription_SetPendingLimits(subscription.get(), -1, -1), NATS_OK);
  std::shared_ptr<BusConnection> main = WatchedConnection(server.Url());
  ASSERT_TRUE(main);
  CPublicationLane lane(main);
  EXPECT_FALSE(lane.OnSide());

  // Published without a pause from the first message on, so that the move finds the main
  // connection's buffer full of what must reach the server first.
  std::atomic<std::uint32_t> published{0};
  std::atomic<bool> failed{false};
  std::atomic<std::uint32_t> last{0};  // 0: go on
  {
    std::jthread publisher([&] {
      for (std::uint32_t number = 1;; ++number) {
        if (PublishNumber(lane, number) != NATS_OK) failed = true;
        published = number;
        const std::uint32_t end = last.load();
        if (end != 0 && number >= end) return;
      }
    });
    const bool moved = Until([&] { return lane.SideConnectionsTaken() == 1; });
    last = published.load() + 10000;
    ASSERT_TRUE(moved) << "the publications never moved onto a connection of their own";
  }
  EXPECT_FALSE(failed.load());
  EXPECT_TRUE(lane.OnSide());
  EXPECT_NE(lane.Current()->Get(), main->Get());
  EXPECT_EQ(ConnectedServer(lane.Current()->Get()), ConnectedServer(main->Get()));
  NumberReader numbers(subscription.get());
  EXPECT_EQ(numbers.ReadThrough(1, published.load()), "");
}

TEST(PublicationLaneTest, ALostServerTakesThePublicationsBackToTheMainConnectionAndItsReturnGivesANewOne) {
  test_support::NatsServer server;
  std::shared_ptr<BusConnection> main = WatchedConnection(server.Url());
  ASSERT_TRUE(main);
  CPublicationLane lane(main);
  std::uint32_t published = 0;
  ASSERT_TRUE(Until([&] { return lane.SideConnectionsTaken() == 1; }, [&] { PublishNumber(lane, ++published); }));

  server.Kill();
  ASSERT_TRUE(Until([&] { return !lane.OnSide(); }, [] {}, kReconnectTimeout))
      << "the publications stayed on the connection of the server that went";
  // Made while the main connection reconnects: kept in its buffer for the server's return.
  const std::uint32_t duringOutage = ++published;
  EXPECT_EQ(PublishNumber(lane, duringOutage), NATS_OK);
  EXPECT_EQ(lane.Current()->Get(), main->Get());

  server.Restart();
  NatsTestClient reader(server.Url());
  NatsSubscriptionPtr subscription = reader.SubscribeSync(kSubject);
  // The buffered message went out at the reconnect, before the reader subscribed; it shows
  // that the main connection is back. The next ones go out on a new connection of their own.
  ASSERT_TRUE(Until([&] { return main->IsConnected(); }, [] {}, kReconnectTimeout));
  const std::uint32_t firstAfter = published + 1;
  ASSERT_TRUE(Until([&] { return lane.SideConnectionsTaken() == 2; },
                    [&] { EXPECT_EQ(PublishNumber(lane, ++published), NATS_OK); }, kReconnectTimeout))
      << "no new connection for the publications once the server was back";
  for (int more = 0; more < 1000; ++more) ASSERT_EQ(PublishNumber(lane, ++published), NATS_OK);
  NumberReader numbers(subscription.get());
  EXPECT_EQ(numbers.ReadThrough(firstAfter, published), "");
}

TEST(PublicationLaneTest, AServerThatRefusesAnotherConnectionKeepsThePublicationsOnTheMainOne) {
  // The main connection and the reader's: nothing more.
  const std::string config = ::testing::TempDir() + "/publication_lane_two_connections.conf";
  std::ofstream(config) << "max_connections: 2\n";
  test_support::NatsServer server({"-c", config});
  NatsTestClient reader(server.Url());
  NatsSubscriptionPtr subscription = reader.SubscribeSync(kSubject);
  std::shared_ptr<BusConnection> main = WatchedConnection(server.Url());
  ASSERT_TRUE(main);
  CPublicationLane lane(main);

  std::uint32_t published = 0;
  ASSERT_TRUE(Until([&] { return lane.SideConnectionsTried() >= 1; },
                    [&] { EXPECT_EQ(PublishNumber(lane, ++published), NATS_OK); }));
  for (int more = 0; more < 1000; ++more) ASSERT_EQ(PublishNumber(lane, ++published), NATS_OK);
  EXPECT_EQ(lane.SideConnectionsTaken(), 0u);
  EXPECT_FALSE(lane.OnSide());
  EXPECT_TRUE(main->IsConnected());
  NumberReader numbers(subscription.get());
  EXPECT_EQ(numbers.ReadThrough(1, published), "");
}

TEST(PublicationLaneTest, AConnectionWhoseEventsNobodyWatchesHasNoSideConnection) {
  test_support::NatsServer server;
  std::shared_ptr<BusConnection> main;
  ASSERT_EQ(BusConnection::Connect(TestBusOptions(server.Url()), &main), S_OK);
  NatsTestClient reader(server.Url());
  NatsSubscriptionPtr subscription = reader.SubscribeSync(kSubject);
  CPublicationLane lane(main);
  for (std::uint32_t number = 1; number <= 100; ++number) ASSERT_EQ(PublishNumber(lane, number), NATS_OK);
  NumberReader numbers(subscription.get());
  EXPECT_EQ(numbers.ReadThrough(1, 100), "");
  EXPECT_EQ(lane.SideConnectionsTried(), 0u);
  EXPECT_EQ(lane.Current()->Get(), main->Get());
}

}  // namespace
