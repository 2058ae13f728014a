// One RegisterForMessages: the callback it holds a reference to and its subscriptions (one
// per message ID).
//
// Threads: OnMessage runs on the bus client's delivery thread, the one thread that the
// connection's subscriptions share, so deliveries come one at a time and in the order the
// server sent them, across all IDs. Each delivery is handed on in place (the client's message
// bytes, given back to the client, a batch at a time, once OnMessage has returned): no copy,
// no queue of our own. The only queue is the client's per subscription, bounded by BusOptions' pending limits; what does not fit is
// dropped and counted by the client, and the registration tells the callback the count once
// per episode (OnNotification, kRouterNotificationMessagesDropped) when deliveries flow again.
//
// Close may be called from any thread; after it returns no delivery reaches the callback and
// the reference is released. Called from another thread while OnMessage runs, Close waits for
// that call to end; called from within OnMessage, it does not.
//
// Ownership: the router holds the registration; each subscription's closure holds it too
// until the client reports the subscription complete, so a late NATS callback never sees a
// freed object.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bus/msg_disposal.h"
#include "platform/bus/nats_handles.h"
#include "wire/router_interfaces.h"

// Limits of each subscription's pending deliveries (natsSubscription_SetPendingLimits).
struct PendingLimits {
  int messages = 0;
  int bytes = 0;
};

class RouterRegistration : public std::enable_shared_from_this<RouterRegistration> {
 public:
  // Takes a reference to callback.
  RouterRegistration(IMessageRouterCallback* callback, PendingLimits limits);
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
  struct DropTotals {
    std::int64_t dropped = 0;
    std::int64_t pending = 0;
  };

  static void OnNatsMessage(natsConnection* connection, natsSubscription* subscription, natsMsg* msg,
                            void* closure);
  static void OnSubscriptionComplete(void* closure);
  void Deliver(const std::uint8_t* bytes, std::uint32_t byteCount, std::uint16_t id, std::uint32_t sender);
  void NotifyDrops(IMessageRouterCallback* callback);
  DropTotals ReadDropTotals();
  void Unsubscribe();

  const IMessageRouterCallback* const m_identity;
  const PendingLimits m_limits;

  std::mutex m_stateLock;  // guards m_callback, m_delivering, m_deliveryThread
  std::condition_variable m_deliveryEnded;
  IMessageRouterCallback* m_callback;  // null once closed
  bool m_delivering = false;
  std::thread::id m_deliveryThread;

  // The delivered messages, given back a batch at a time.
  CNatsMsgDisposal m_disposal;

  std::mutex m_subscriptionsLock;  // guards m_subscriptions
  std::vector<NatsSubscriptionPtr> m_subscriptions;

  // The drop episode; touched by deliveries only, which the client runs one at a time.
  std::uint64_t m_seenSlowConsumerEpisodes = 0;
  std::int64_t m_droppedCounted = 0;   // drops over all subscriptions, as last read
  std::int64_t m_droppedReported = 0;  // of which the callback has been told
  bool m_episodeOpen = false;
  std::chrono::steady_clock::time_point m_episodeStart;
};
