// The hand-over from the bus client's thread to a relay thread: a lone message that comes
// while the relay thread has been waiting is the pusher's to deliver, and deliveries never
// overlap; bounded by count and by bytes, oldest first; a full queue holds the pushing
// thread until half of it is free by both bounds, and tells it when its wait begins and
// ends; Close releases both sides. What is given
// back as spent is destroyed by a later Push or by Close (the sanitizer builds report a
// message that never is).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/delivery_queue.h"

namespace {

using namespace std::chrono_literals;

// Long enough for a released call to return on a loaded machine.
constexpr auto kEventTimeout = 10s;
// How long a call that must stay blocked is given to show that it does not.
constexpr auto kStaysBlocked = 100ms;

// The client library's messages need the library opened (its collector destroys them).
class DeliveryQueueTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(nats_Open(-1), NATS_OK); }
};

RouterDelivery MakeDelivery(std::uint16_t id, std::size_t bytes) {
  const std::string payload(bytes, 'x');
  natsMsg* raw = nullptr;
  EXPECT_EQ(natsMsg_Create(&raw, "corvale.router.6123", nullptr, payload.data(), static_cast<int>(payload.size())),
            NATS_OK);
  return RouterDelivery{NatsMsgPtr(raw), id, 42};
}

// The relay thread's side: pops and gives back what it popped with the next pop.
class CRelaySide {
 public:
  explicit CRelaySide(CDeliveryQueue& queue) : m_queue(queue) {}

  std::vector<std::uint16_t> Pop(std::size_t most) {
    std::vector<RouterDelivery> out(most);
    const std::size_t taken = m_queue.PopSome(out, m_spent);
    m_spent.clear();
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < taken; ++i) {
      ids.push_back(out[i].id);
      EXPECT_EQ(out[i].sender, 42u);
      m_spent.push_back(std::move(out[i].msg));
    }
    return ids;
  }

 private:
  CDeliveryQueue& m_queue;
  std::vector<NatsMsgPtr> m_spent;
};

using PushResult = CDeliveryQueue::PushResult;

PushResult Push(CDeliveryQueue& queue, std::uint16_t id, std::size_t bytes, bool mayDeliverHere = true,
                CDeliveryQueue::IFullObserver* observer = nullptr) {
  RouterDelivery delivery = MakeDelivery(id, bytes);
  return queue.Push(delivery, mayDeliverHere, observer);
}

// What a pusher was told of the queue being full, in order.
class CFullEvents final : public CDeliveryQueue::IFullObserver {
 public:
  void OnQueueFull(bool full) override {
    std::lock_guard lock(m_lock);
    m_events.push_back(full);
  }
  std::vector<bool> Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
  }

 private:
  mutable std::mutex m_lock;
  std::vector<bool> m_events;
};

struct BoundCase {
  const char* name;
  std::size_t mostMessages;
  std::size_t mostBytes;
  std::size_t messageBytes;
  std::size_t fitting;   // pushes that return at once; the next one waits
  std::size_t releasing; // pops after which the waiting push goes through
};

const BoundCase kBoundCases[] = {
    {"FullByCount", 4, 1 << 20, 10, 4, 2},       // 2 of 4 left is half
    {"FullByBytes", 100, 100, 40, 2, 1},         // 40 of 100 bytes left is below half
    {"OneAboveTheByteBoundFitsAlone", 100, 100, 150, 1, 1},
};

// Waits until the relay side waits in PopSome.
bool RelayWaits(const CDeliveryQueue& queue) {
  const auto deadline = std::chrono::steady_clock::now() + kEventTimeout;
  while (!queue.RelayWaiting()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST_F(DeliveryQueueTest, ALoneMessageIsThePushersAndTheRelayWaitsForItsEnd) {
  CDeliveryQueue queue(8, 1 << 20, 0us);
  CRelaySide relay(queue);
  // Nothing is the pusher's while the relay thread is not waiting.
  ASSERT_EQ(Push(queue, 1, 10), PushResult::kQueued);
  EXPECT_EQ(relay.Pop(8), (std::vector<std::uint16_t>{1}));

  std::future<std::vector<std::uint16_t>> popped = std::async(std::launch::async, [&] { return relay.Pop(8); });
  ASSERT_TRUE(RelayWaits(queue));
  ASSERT_EQ(Push(queue, 2, 10), PushResult::kDeliverHere);
  EXPECT_TRUE(queue.DeliveringHereOnThisThread());
  // While it is delivered, what comes behind it waits for the relay thread, which waits for
  // the end of the delivery here.
  ASSERT_EQ(Push(queue, 3, 10), PushResult::kQueued);
  std::future<void> awaited = std::async(std::launch::async, [&] { queue.AwaitDeliveryHere(); });
  EXPECT_EQ(popped.wait_for(kStaysBlocked), std::future_status::timeout) << "the relay overtook the delivery here";
  EXPECT_EQ(awaited.wait_for(0s), std::future_status::timeout) << "the wait for the delivery here returned";
  queue.DeliveredHere();
  ASSERT_EQ(popped.wait_for(kEventTimeout), std::future_status::ready);
  EXPECT_EQ(popped.get(), (std::vector<std::uint16_t>{3}));
  ASSERT_EQ(awaited.wait_for(kEventTimeout), std::future_status::ready);
  EXPECT_FALSE(queue.DeliveringHereOnThisThread());

  // A message the pusher knows to have others behind it goes to the relay thread.
  std::future<std::vector<std::uint16_t>> next = std::async(std::launch::async, [&] { return relay.Pop(8); });
  ASSERT_TRUE(RelayWaits(queue));
  ASSERT_EQ(Push(queue, 4, 10, false), PushResult::kQueued);
  ASSERT_EQ(next.wait_for(kEventTimeout), std::future_status::ready);
  EXPECT_EQ(next.get(), (std::vector<std::uint16_t>{4}));
  queue.Close();
}

TEST_F(DeliveryQueueTest, ARelayThreadIdleForLessThanTheThresholdStillTakesTheMessage) {
  CDeliveryQueue queue(8, 1 << 20, std::chrono::hours(1));
  CRelaySide relay(queue);
  std::future<std::vector<std::uint16_t>> popped = std::async(std::launch::async, [&] { return relay.Pop(8); });
  ASSERT_TRUE(RelayWaits(queue));
  ASSERT_EQ(Push(queue, 1, 10), PushResult::kQueued);
  ASSERT_EQ(popped.wait_for(kEventTimeout), std::future_status::ready);
  EXPECT_EQ(popped.get(), (std::vector<std::uint16_t>{1}));
  queue.Close();
}

TEST_F(DeliveryQueueTest, AFullQueueHoldsThePushUntilHalfOfItIsFree) {
  for (const BoundCase& c : kBoundCases) {
    SCOPED_TRACE(c.name);
    CDeliveryQueue queue(c.mostMessages, c.mostBytes);
    CRelaySide relay(queue);
    CFullEvents full;
    for (std::size_t i = 0; i < c.fitting; ++i) {
      ASSERT_EQ(Push(queue, static_cast<std::uint16_t>(i), c.messageBytes, true, &full), PushResult::kQueued);
    }
    EXPECT_EQ(queue.Size(), c.fitting);
    EXPECT_EQ(full.Events(), std::vector<bool>{}) << "told of a full queue while there was room";

    const auto last = static_cast<std::uint16_t>(c.fitting);
    std::future<PushResult> pushed =
        std::async(std::launch::async, [&] { return Push(queue, last, c.messageBytes, true, &full); });
    std::vector<std::uint16_t> popped;
    for (std::size_t pop = 0; pop < c.releasing; ++pop) {
      EXPECT_EQ(pushed.wait_for(kStaysBlocked), std::future_status::timeout) << "released after " << pop << " pops";
      EXPECT_EQ(full.Events(), std::vector<bool>{true}) << "the waiting push was not told the queue is full";
      const std::vector<std::uint16_t> ids = relay.Pop(1);
      popped.insert(popped.end(), ids.begin(), ids.end());
    }
    ASSERT_EQ(pushed.wait_for(kEventTimeout), std::future_status::ready) << "half free and the push still waits";
    EXPECT_EQ(pushed.get(), PushResult::kQueued);
    EXPECT_EQ(full.Events(), (std::vector<bool>{true, false})) << "the end of the wait was not told";

    const std::vector<std::uint16_t> rest = relay.Pop(100);
    popped.insert(popped.end(), rest.begin(), rest.end());
    ASSERT_EQ(popped.size(), c.fitting + 1);
    for (std::size_t i = 0; i < popped.size(); ++i) EXPECT_EQ(popped[i], i) << "not oldest first";
    EXPECT_EQ(queue.Size(), 0u);
  }
}

TEST_F(DeliveryQueueTest, CloseReleasesAWaitingPushAndAWaitingPop) {
  CDeliveryQueue full(1, 1 << 20);
  ASSERT_EQ(Push(full, 1, 10), PushResult::kQueued);
  RouterDelivery waiting = MakeDelivery(2, 10);
  std::future<PushResult> pushed = std::async(std::launch::async, [&] { return full.Push(waiting); });
  ASSERT_EQ(pushed.wait_for(kStaysBlocked), std::future_status::timeout);
  full.Close();
  ASSERT_EQ(pushed.wait_for(kEventTimeout), std::future_status::ready);
  EXPECT_EQ(pushed.get(), PushResult::kClosed);
  EXPECT_NE(waiting.msg, nullptr) << "a refused delivery stays with the caller";
  EXPECT_EQ(Push(full, 3, 10), PushResult::kClosed) << "a closed queue took a delivery";

  CDeliveryQueue empty(8, 1 << 20);
  CRelaySide relay(empty);
  ASSERT_EQ(Push(empty, 1, 10), PushResult::kQueued);
  ASSERT_EQ(relay.Pop(8).size(), 1u);  // now holds one spent message
  std::future<std::size_t> popped = std::async(std::launch::async, [&] { return relay.Pop(8).size(); });
  ASSERT_EQ(popped.wait_for(kStaysBlocked), std::future_status::timeout);
  empty.Close();
  ASSERT_EQ(popped.wait_for(kEventTimeout), std::future_status::ready);
  EXPECT_EQ(popped.get(), 0u);
}

}  // namespace
