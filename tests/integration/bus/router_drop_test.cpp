// Deliveries that do not fit the bus client's bounded queue: a callback that cannot keep up,
// with a small pending limit, loses what does not fit, and is told how many once per episode
// (when deliveries flow again), before the delivery that ends it; nothing is lost untold.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_wire.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/integration/bus/router_suite.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;

constexpr int kPendingLimit = 8;
constexpr std::uint16_t kId = 0x6123;

class RouterDropTest : public RouterSuite {
 protected:
  BusOptions Options() override {
    BusOptions options = RouterSuite::Options();
    options.pendingMessagesPerSubscription = kPendingLimit;
    options.routerBacklogMessages = kPendingLimit;  // the relay's backlog as small
    return options;
  }

  // A slow callback: the first message of each burst (marker 0) waits until Open, and every
  // delivery takes a little time, so that the queue drains only well after the burst is in.
  void HoldDeliveries(CRecordingCallback& callback) {
    callback.SetOnMessage([this, &callback] {
      const std::vector<Delivery> got = callback.Deliveries();
      if (got.back().bytes.size() > 4 && got.back().bytes[4] == 0) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
  }
  void Open(bool open) {
    {
      std::lock_guard lock(m_lock);
      m_open = open;
    }
    m_changed.notify_all();
  }

  // Publishes count messages (flushed to the server) while the first delivery is held, and
  // waits until the client has begun dropping.
  void Burst(CRecordingCallback& callback, int count, std::size_t deliveredBefore) {
    const std::uint64_t episodes = SlowConsumerEpisodes();
    // A second subscriber beside the router: once it has the whole burst, the server has
    // handed the burst to the router's connection too.
    test_support::NatsTestClient witness(Server().Url());
    const NatsSubscriptionPtr witnessed = witness.SubscribeSync(RouterSubject(kId));
    for (int i = 0; i < count; ++i) {
      m_client->Publish(RouterSubject(kId), RouterMessage(kId, {static_cast<std::uint8_t>(i)}),
                        {{kSenderHeader, "42"}});
    }
    for (int i = 0; i < count; ++i) ASSERT_NE(test_support::NatsTestClient::Next(witnessed.get()), nullptr);
    ASSERT_TRUE(callback.WaitForDeliveries(deliveredBefore + 1));
    ASSERT_TRUE(PumpUntil([&] { return SlowConsumerEpisodes() != episodes; })) << "the client reported no drops";
  }

  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_open = false;
};

// A burst is one episode of drops, or a few where a loaded machine lets the client's reader
// take the burst in slowly enough that deliveries flow between its drops; each episode is
// told once. One notice per dropped message (some 40 of each burst) is the fault this
// catches.
constexpr std::size_t kMostNoticesPerBurst = 4;

TEST_F(RouterDropTest, EachEpisodeIsToldOnceWithItsCount) {
  CRecordingCallback callback;
  const std::uint16_t ids[] = {kId};
  ASSERT_EQ(m_router->RegisterForMessages(ids, 1, &callback, 77), S_OK);
  HoldDeliveries(callback);
  // However the test ends, the registration goes before the callback it delivers to, and no
  // delivery is left waiting for Open.
  struct Unregister {
    std::function<void()> run;
    ~Unregister() { run(); }
  } unregister{[this, &callback] {
    Open(true);
    m_router->RemoveMember(&callback);
  }};

  constexpr int kBurst = 60;
  std::size_t delivered = 0;
  std::size_t noticesBefore = 0;
  for (std::size_t episode = 0; episode < 2; ++episode) {
    SCOPED_TRACE(episode);
    Open(false);
    Burst(callback, kBurst, delivered);
    Open(true);
    // Whatever was not delivered of the burst must be told as dropped.
    ASSERT_TRUE(callback.WaitUntil([&](const std::vector<Delivery>& deliveries, const std::vector<Notification>& notes) {
      std::size_t told = 0;
      for (const Notification& n : notes) told += n.value;
      return deliveries.size() + told == static_cast<std::size_t>(kBurst) * (episode + 1);
    })) << "dropped messages went untold";

    const std::vector<Notification> notes = callback.Notifications();
    ASSERT_GT(notes.size(), noticesBefore) << "a burst that lost messages was not told";
    ASSERT_LE(notes.size() - noticesBefore, kMostNoticesPerBurst) << "one notice per message, not per episode";
    std::size_t toldNow = 0;
    for (std::size_t i = noticesBefore; i < notes.size(); ++i) {
      EXPECT_EQ(notes[i].code, kRouterNotificationMessagesDropped);
      EXPECT_GT(notes[i].value, 0u);
      toldNow += notes[i].value;
    }
    const std::size_t deliveredNow = callback.DeliveryCount() - delivered;
    EXPECT_EQ(deliveredNow + toldNow, static_cast<std::size_t>(kBurst));
    // At least a full queue got through: the held first one too, when the delivery thread
    // took it out of the queue before the burst filled it, which a loaded machine may not do.
    EXPECT_GE(deliveredNow, static_cast<std::size_t>(kPendingLimit));
    delivered = callback.DeliveryCount();
    noticesBefore = notes.size();
  }
}

}  // namespace
