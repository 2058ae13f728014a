// One RegisterForMessages: the callback it holds a reference to, the apartment its
// deliveries run in, and its subscriptions (one per message ID).
//
// Threads: NATS delivers on the client's delivery thread; each message is copied there and
// posted to the apartment, where Deliver calls OnMessage. Close may be called from any
// thread; after it returns no delivery reaches the callback, a queued one included, and the
// reference is released. Called from another thread than the apartment's while OnMessage
// runs, Close waits for that call to end (the caller must not hold up that apartment).
//
// Ownership: the router holds the registration; each subscription's closure holds it too
// until the client reports the subscription complete, so a late NATS callback never sees a
// freed object.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/bus/nats_handles.h"
#include "platform/com/apartment.h"
#include "wire/router_interfaces.h"

class RouterRegistration : public std::enable_shared_from_this<RouterRegistration> {
 public:
  // Takes a reference to callback.
  RouterRegistration(IMessageRouterCallback* callback, ApartmentRef apartment);
  ~RouterRegistration();
  RouterRegistration(const RouterRegistration&) = delete;
  RouterRegistration& operator=(const RouterRegistration&) = delete;

  // Subscribes to each distinct ID and flushes the subscriptions to the server. On failure
  // nothing stays subscribed. Once, before the registration is shared with other threads.
  HRESULT Subscribe(natsConnection* connection, const std::uint16_t* ids, std::int32_t count);

  // Idempotent. See the contract above.
  void Close();

  // For RemoveMember's lookup only; compares, never calls.
  const IMessageRouterCallback* Identity() const { return m_identity; }

 private:
  struct SubscriptionClosure;

  static void OnNatsMessage(natsConnection* connection, natsSubscription* subscription, natsMsg* msg,
                            void* closure);
  static void OnSubscriptionComplete(void* closure);
  void Post(std::vector<std::uint8_t> bytes, std::uint16_t id, std::uint32_t sender);
  void Deliver(const std::vector<std::uint8_t>& bytes, std::uint16_t id, std::uint32_t sender);
  void Unsubscribe();

  const IMessageRouterCallback* const m_identity;
  const ApartmentRef m_apartment;

  std::mutex m_stateLock;  // guards m_callback, m_delivering
  std::condition_variable m_deliveryEnded;
  IMessageRouterCallback* m_callback;  // null once closed
  bool m_delivering = false;

  std::mutex m_subscriptionsLock;  // guards m_subscriptions
  std::vector<NatsSubscriptionPtr> m_subscriptions;
};
