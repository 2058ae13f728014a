// The relay's batches for a callback that takes them (IMessageRouterBatchCallback): each run of
// deliveries that the relay thread takes at once comes between OnBatchBegin(count) and
// OnBatchEnd, with exactly count deliveries between them, on the delivery thread; every
// message arrives once and in the bus's order, batched or not. A callback without the
// interface sees no batch at all (the other router tests).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/integration/bus/router_suite.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;

constexpr std::uint16_t kId = 0x6205;
constexpr int kMessages = 600;

// Records the calls in order: a delivery by its number (body bytes 0 and 1), a batch's begin
// by its count, its end. The first delivery waits until Open, so that what follows piles up.
class CBatchRecordingCallback final : public IMessageRouterBatchCallback {
 public:
  struct Event {
    enum class Kind { kBegin, kMessage, kEnd } kind;
    std::uint32_t value;  // the count of a begin, the number of a delivery
    std::thread::id thread;
  };

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMessageRouterCallback || iid == IID_IMessageRouterBatchCallback) {
      *out = static_cast<IMessageRouterBatchCallback*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_references; }
  ULONG Release() override { return --m_references; }

  HRESULT OnMessage(const std::uint8_t* message, std::uint32_t byteCount, std::uint32_t, std::uint32_t,
                    std::uint32_t) override {
    const std::uint32_t number = byteCount >= 6 ? message[4] | (message[5] << 8) : 0xFFFF;
    Record({Event::Kind::kMessage, number, std::this_thread::get_id()});
    if (number == 0) {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [this] { return m_open; });
    }
    return S_OK;
  }
  HRESULT OnNotification(std::uint32_t, std::uint32_t) override { return S_OK; }
  HRESULT OnBatchBegin(std::uint32_t count) override {
    Record({Event::Kind::kBegin, count, std::this_thread::get_id()});
    return S_OK;
  }
  HRESULT OnBatchEnd() override {
    Record({Event::Kind::kEnd, 0, std::this_thread::get_id()});
    return S_OK;
  }

  void Open() {
    {
      std::lock_guard lock(m_lock);
      m_open = true;
    }
    m_changed.notify_all();
  }
  std::vector<Event> Events() const {
    std::lock_guard lock(m_lock);
    return m_events;
  }
  bool WaitForDeliveries(std::size_t count) const {
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, kEventTimeout, [&] { return m_delivered >= count; });
  }

 private:
  void Record(const Event& event) {
    {
      std::lock_guard lock(m_lock);
      m_events.push_back(event);
      if (event.kind == Event::Kind::kMessage) ++m_delivered;
    }
    m_changed.notify_all();
  }

  std::atomic<ULONG> m_references{1};
  mutable std::mutex m_lock;
  mutable std::condition_variable m_changed;
  std::vector<Event> m_events;
  std::size_t m_delivered = 0;
  bool m_open = false;
};

using RouterBatchTest = RouterSuite;

TEST_F(RouterBatchTest, RunsTakenAtOnceComeAsBatchesInTheBusOrder) {
  CBatchRecordingCallback callback;
  const std::uint16_t ids[] = {kId};
  ASSERT_EQ(m_router->RegisterForMessages(ids, 1, &callback, 77), S_OK);

  // A second subscriber: once it has them all, the server has handed them to the router's
  // connection too, and they wait behind the held first delivery.
  test_support::NatsTestClient witness(Server().Url());
  const NatsSubscriptionPtr witnessed = witness.SubscribeSync(RouterSubject(kId));
  for (int i = 0; i < kMessages; ++i) {
    m_client->Publish(RouterSubject(kId),
                      RouterMessage(kId, {static_cast<std::uint8_t>(i & 0xFF), static_cast<std::uint8_t>(i >> 8)}),
                      {{kSenderHeader, "42"}});
  }
  for (int i = 0; i < kMessages; ++i) ASSERT_NE(test_support::NatsTestClient::Next(witnessed.get()), nullptr);
  ASSERT_TRUE(callback.WaitForDeliveries(1));
  callback.Open();
  ASSERT_TRUE(callback.WaitForDeliveries(kMessages));
  EXPECT_EQ(m_router->RemoveMember(&callback), S_OK);

  const std::vector<CBatchRecordingCallback::Event> events = callback.Events();
  using Kind = CBatchRecordingCallback::Event::Kind;
  std::uint32_t next = 0;
  std::size_t batches = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].kind == Kind::kMessage) {
      EXPECT_EQ(events[i].value, next++) << "a lone delivery out of order";
      continue;
    }
    ASSERT_EQ(events[i].kind, Kind::kBegin) << "an end without its begin at event " << i;
    const std::uint32_t count = events[i].value;
    EXPECT_GT(count, 1u) << "a batch of one";
    ++batches;
    for (std::uint32_t k = 1; k <= count; ++k) {
      ASSERT_LT(i + k, events.size());
      ASSERT_EQ(events[i + k].kind, Kind::kMessage) << "a batch holds fewer deliveries than its count";
      EXPECT_EQ(events[i + k].value, next++) << "a batched delivery out of order";
      EXPECT_EQ(events[i + k].thread, events[i].thread);
    }
    ASSERT_LT(i + count + 1, events.size()) << "a batch without its end";
    EXPECT_EQ(events[i + count + 1].kind, Kind::kEnd) << "a batch holds more deliveries than its count";
    EXPECT_EQ(events[i + count + 1].thread, events[i].thread);
    i += count + 1;
  }
  EXPECT_EQ(next, static_cast<std::uint32_t>(kMessages));
  EXPECT_GT(batches, 0u) << "what piled up behind the held delivery came one by one";
}

}  // namespace
