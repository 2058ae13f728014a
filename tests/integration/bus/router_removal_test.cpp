// The end of a registration: once RemoveMember (or the last release of the router) returns,
// no delivery reaches the callback, not even one already waiting in the bus client, and the
// router holds no reference to it. Called while a delivery runs on the delivery thread, the
// removal waits for it to end; called from within it, it does not.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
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

  // Publishes 1 + kQueuedMessages for kRemovedId and waits until the first is inside OnMessage
  // (where the callback's action holds it); the others wait behind it in the bus client.
  void QueueBehindTheFirstDelivery(CRecordingCallback& callback) {
    for (int i = 0; i <= kQueuedMessages; ++i) Publish(kRemovedId, static_cast<std::uint8_t>(i));
    ASSERT_TRUE(callback.WaitForDeliveries(1));
  }

  // A message for kRemovedId, then one for a sentinel callback: once the sentinel's has run,
  // the removed callback would have had its own.
  void ExpectNothingMoreFor(const CRecordingCallback& removed) {
    const std::size_t before = removed.DeliveryCount();
    CRecordingCallback& sentinel = NewCallback();
    Register(sentinel, kSentinelId);
    Publish(kRemovedId, 0xF0);
    Publish(kSentinelId, 0xF1);
    ASSERT_TRUE(sentinel.WaitForDeliveries(1));
    EXPECT_EQ(removed.DeliveryCount(), before);
    EXPECT_EQ(m_router->RemoveMember(&sentinel), S_OK);
  }

  // Callbacks live as long as the fixture: the router may still hold them until TearDown.
  CRecordingCallback& NewCallback() { return m_callbacks.emplace_back(); }

  std::deque<CRecordingCallback> m_callbacks;

  // Holds a delivery inside OnMessage until a test opens it. Any thread.
  class CGate {
   public:
    void WaitOpen() {
      std::unique_lock lock(m_lock);
      m_changed.wait(lock, [this] { return m_open; });
    }
    void Close() {
      std::lock_guard lock(m_lock);
      m_open = false;
    }
    void Open() {
      {
        std::lock_guard lock(m_lock);
        m_open = true;
      }
      m_changed.notify_all();
    }

   private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
  };
  CGate m_gate;
};

// How the registration is ended while a delivery is held inside OnMessage: always from a
// thread other than the delivery thread, since the removal has to wait for it.
struct RemovalCase {
  const char* name;
  std::function<HRESULT(CComPtr<IMessageRouter>&, IMessageRouterCallback*)> remove;
};

const RemovalCase kRemovalCases[] = {
    {"RemoveMember",
     [](CComPtr<IMessageRouter>& router, IMessageRouterCallback* callback) { return router->RemoveMember(callback); }},
    {"LastReleaseOfTheRouter",
     [](CComPtr<IMessageRouter>& router, IMessageRouterCallback*) {
       router.Release();
       return S_OK;
     }},
};

TEST_F(RouterRemovalTest, WaitsForTheDeliveryInProgressAndDropsTheQueuedOnes) {
  for (const RemovalCase& c : kRemovalCases) {
    SCOPED_TRACE(c.name);
    m_gate.Close();
    if (!m_router) {
      HRESULT hr = E_FAIL;
      m_router = CreateRouter(&hr);
      ASSERT_EQ(hr, S_OK);
    }
    CRecordingCallback& callback = NewCallback();
    Register(callback, kRemovedId);
    EXPECT_GT(callback.References(), 1u);
    std::atomic<bool> removed{false};
    std::atomic<bool> removedWhileDelivering{false};
    callback.SetOnMessage([&] {
      m_gate.WaitOpen();
      if (removed) removedWhileDelivering = true;
    });
    QueueBehindTheFirstDelivery(callback);

    HRESULT hr = E_FAIL;
    std::thread remover([&] {
      hr = c.remove(m_router, &callback);
      removed = true;
    });
    // A removal that does not wait returns at once; give it the chance to show that.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(removed) << "the removal returned while OnMessage was still running";
    m_gate.Open();
    remover.join();

    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(removedWhileDelivering);
    EXPECT_EQ(callback.References(), 1u);
    EXPECT_EQ(callback.DeliveryCount(), 1u) << "a delivery queued behind the removal still arrived";
    if (!m_router) {
      HRESULT created = E_FAIL;
      m_router = CreateRouter(&created);
      ASSERT_EQ(created, S_OK);
    }
    ExpectNothingMoreFor(callback);
    EXPECT_EQ(callback.References(), 1u);
  }
}

TEST_F(RouterRemovalTest, RemovalInsideOnMessageDropsTheRestOfTheQueue) {
  CRecordingCallback& callback = NewCallback();
  Register(callback, kRemovedId);
  std::promise<HRESULT> removeResult;
  callback.SetOnMessage([&] {
    m_gate.WaitOpen();
    callback.SetOnMessage(nullptr);
    removeResult.set_value(m_router->RemoveMember(&callback));
  });
  QueueBehindTheFirstDelivery(callback);
  m_gate.Open();

  std::future<HRESULT> removed = removeResult.get_future();
  ASSERT_EQ(removed.wait_for(kEventTimeout), std::future_status::ready) << "RemoveMember inside OnMessage hung";
  EXPECT_EQ(removed.get(), S_OK);
  ASSERT_EQ(callback.DeliveryCount(), 1u);
  EXPECT_EQ(callback.Deliveries()[0].bytes, RouterMessage(kRemovedId, {0x00}));
  ExpectNothingMoreFor(callback);
  // The registration's reference goes once the removing delivery has returned.
  EXPECT_TRUE(PumpUntil([&] { return callback.References() == 1u; })) << "the removed registration kept its reference";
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
  ASSERT_TRUE(kept.WaitForDeliveries(1));
  EXPECT_EQ(removed.DeliveryCount(), 0u);
  EXPECT_EQ(kept.Deliveries()[0].bytes, RouterMessage(kRemovedId, {0x07}));
  EXPECT_EQ(m_router->RemoveMember(&kept), S_OK);
}

TEST_F(RouterRemovalTest, TheRegisteringThreadsApartmentDoesNotMatter) {
  CRecordingCallback& callback = NewCallback();
  std::thread([&] {
    ScopedApartment apartment;
    Register(callback, kRemovedId);
  }).join();

  // The thread and its apartment have ended: the registration lives on until it is removed.
  Publish(kRemovedId, 0x09);
  ASSERT_TRUE(callback.WaitForDeliveries(1));
  EXPECT_EQ(m_router->RemoveMember(&callback), S_OK);
  EXPECT_EQ(callback.References(), 1u);
  ExpectNothingMoreFor(callback);
}

}  // namespace
