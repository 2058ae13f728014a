// The end of a registration: once RemoveMember (or the last release of the router) returns,
// no delivery reaches the callback, not even one already waiting in the apartment, and the
// router holds no reference to it.
#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/bus_wire.h"
#include "tests/integration/bus/bus_test_support.h"
#include "tests/integration/bus/router_suite.h"
#include "tests/support/nats_test_client.h"

namespace {

using namespace bus_test;
using test_support::NatsTestClient;

constexpr std::uint16_t kRemovedId = 0x6123;
constexpr std::uint16_t kSentinelId = 0x6125;
constexpr int kQueuedMessages = 3;

class RouterRemovalTest : public RouterSuite {
 protected:
  void Register(CRecordingCallback& callback, std::uint16_t id) {
    ASSERT_EQ(m_router->RegisterForMessages(&id, 1, &callback, 77), S_OK);
  }

  void Publish(std::uint16_t id, std::uint8_t marker) {
    m_client->Publish(RouterSubject(id), RouterMessage(id, {marker}), {{kSenderHeader, "42"}});
  }

  // Publishes kQueuedMessages for kRemovedId and waits until the apartment holds them all.
  void QueueDeliveries(QueuedCallCounter& queued) {
    for (int i = 0; i < kQueuedMessages; ++i) Publish(kRemovedId, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(queued.WaitForQueued(kQueuedMessages));
  }

  // A message for kRemovedId, then one for a sentinel callback: once the sentinel's has run,
  // the removed callback would have had its own.
  void ExpectNothingMoreFor(const CRecordingCallback& removed) {
    const std::size_t before = removed.DeliveryCount();
    CRecordingCallback& sentinel = NewCallback();
    Register(sentinel, kSentinelId);
    Publish(kRemovedId, 0xF0);
    Publish(kSentinelId, 0xF1);
    ASSERT_TRUE(PumpUntilDeliveries(sentinel, 1));
    PumpApartment();
    EXPECT_EQ(removed.DeliveryCount(), before);
    EXPECT_EQ(m_router->RemoveMember(&sentinel), S_OK);
  }

  // Callbacks live as long as the fixture: the router may still hold them until TearDown.
  CRecordingCallback& NewCallback() { return m_callbacks.emplace_back(); }

  std::deque<CRecordingCallback> m_callbacks;
};

// Where RemoveMember runs relative to the waiting deliveries.
struct RemovalCase {
  const char* name;
  std::function<HRESULT(IMessageRouter*, IMessageRouterCallback*)> remove;
};

const RemovalCase kRemovalCases[] = {
    {"OnTheRegisteringThread",
     [](IMessageRouter* router, IMessageRouterCallback* callback) { return router->RemoveMember(callback); }},
    {"OnAnotherThread",
     [](IMessageRouter* router, IMessageRouterCallback* callback) {
       HRESULT hr = E_FAIL;
       std::thread([&] { hr = router->RemoveMember(callback); }).join();
       return hr;
     }},
};

TEST_F(RouterRemovalTest, QueuedDeliveriesAreDroppedAndTheReferenceReleased) {
  for (const RemovalCase& c : kRemovalCases) {
    SCOPED_TRACE(c.name);
    CRecordingCallback& callback = NewCallback();
    Register(callback, kRemovedId);
    EXPECT_GT(callback.References(), 1u);
    {
      QueuedCallCounter queued;
      QueueDeliveries(queued);
    }

    EXPECT_EQ(c.remove(m_router.Get(), &callback), S_OK);
    EXPECT_EQ(callback.References(), 1u);
    PumpApartment();
    EXPECT_EQ(callback.DeliveryCount(), 0u);
    ExpectNothingMoreFor(callback);
    EXPECT_EQ(callback.References(), 1u);
  }
}

TEST_F(RouterRemovalTest, RemovalInsideOnMessageDropsTheRestOfTheQueue) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, kRemovedId);
  HRESULT removeResult = E_FAIL;
  callback.SetOnMessage([&] {
    removeResult = m_router->RemoveMember(&callback);
    callback.SetOnMessage(nullptr);
  });
  {
    QueuedCallCounter queued;
    QueueDeliveries(queued);
  }

  PumpApartment();
  EXPECT_EQ(removeResult, S_OK);
  ASSERT_EQ(callback.DeliveryCount(), 1u);
  EXPECT_EQ(callback.Deliveries()[0].bytes, RouterMessage(kRemovedId, {0x00}));
  EXPECT_EQ(callback.References(), 1u);
  ExpectNothingMoreFor(callback);
}

TEST_F(RouterRemovalTest, OneRemovalEndsEveryRegistrationOfTheCallback) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, kRemovedId);
  Register(callback, 0x6101);
  EXPECT_EQ(m_router->RemoveMember(&callback), S_OK);
  EXPECT_EQ(callback.References(), 1u);
  Publish(0x6101, 0x01);
  ExpectNothingMoreFor(callback);
}

TEST_F(RouterRemovalTest, RemovingWhatIsNotRegisteredFails) {
  CRecordingCallback& never = NewCallback();
  EXPECT_EQ(m_router->RemoveMember(&never), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(never.References(), 1u);

  CRecordingCallback& twice = NewCallback();
  Register(twice, kRemovedId);
  EXPECT_EQ(m_router->RemoveMember(&twice), S_OK);
  EXPECT_EQ(m_router->RemoveMember(&twice), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(twice.References(), 1u);
}

TEST_F(RouterRemovalTest, OtherRegistrationsLiveOnAfterARemoval) {
  CRecordingCallback& removed = NewCallback();
  CRecordingCallback& kept = NewCallback();
  Register(removed, kRemovedId);
  Register(kept, kRemovedId);
  EXPECT_EQ(m_router->RemoveMember(&removed), S_OK);

  Publish(kRemovedId, 0x07);
  ASSERT_TRUE(PumpUntilDeliveries(kept, 1));
  PumpApartment();
  EXPECT_EQ(removed.DeliveryCount(), 0u);
  EXPECT_EQ(kept.Deliveries()[0].bytes, RouterMessage(kRemovedId, {0x07}));
  EXPECT_EQ(m_router->RemoveMember(&kept), S_OK);
}

TEST_F(RouterRemovalTest, ReleasingTheRouterEndsItsRegistrations) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, kRemovedId);
  {
    QueuedCallCounter queued;
    QueueDeliveries(queued);
  }

  m_router.Release();
  EXPECT_EQ(callback.References(), 1u);
  PumpApartment();
  EXPECT_EQ(callback.DeliveryCount(), 0u);

  HRESULT hr = E_FAIL;
  m_router = CreateRouter(&hr);
  ASSERT_EQ(hr, S_OK);
  ExpectNothingMoreFor(callback);
}

TEST_F(RouterRemovalTest, ClosingTheApartmentDropsQueuedDeliveries) {
  CRecordingCallback& callback = NewCallback();
  std::mutex lock;
  std::condition_variable changed;
  bool registered = false;
  bool closed = false;

  std::thread owner([&] {
    {
      ScopedApartment apartment;
      QueuedCallCounter queued;
      Register(callback, kRemovedId);
      {
        std::lock_guard guard(lock);
        registered = true;
      }
      changed.notify_all();
      queued.WaitForQueued(kQueuedMessages);
    }
    std::lock_guard guard(lock);
    closed = true;
    changed.notify_all();
  });
  {
    std::unique_lock guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, kEventTimeout, [&] { return registered; }));
  }
  for (int i = 0; i < kQueuedMessages; ++i) Publish(kRemovedId, static_cast<std::uint8_t>(i));
  {
    std::unique_lock guard(lock);
    EXPECT_TRUE(changed.wait_for(guard, kEventTimeout, [&] { return closed; }));
  }
  owner.join();

  // Messages for a thread whose apartment has closed have nowhere to go; the removal still
  // gives the reference back.
  Publish(kRemovedId, 0x09);
  EXPECT_EQ(m_router->RemoveMember(&callback), S_OK);
  EXPECT_EQ(callback.DeliveryCount(), 0u);
  EXPECT_EQ(callback.References(), 1u);
}

}  // namespace
