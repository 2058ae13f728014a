// One RegisterForMessages: the callback it holds a reference to and its subscriptions (one
// per message ID).
//
// Threads: the bus client's delivery thread, the one thread that the connection's
// subscriptions share, takes each message in the order the server sent it, across all IDs,
// reads its sender and hands it to the registration's relay thread (CDeliveryQueue), which
// runs OnMessage, one delivery at a time, in that order; a message that comes when nothing
// waits and nothing is being delivered is delivered by the client's thread itself, so that a
// lone message does not wait for the relay thread to wake (the order is the same). Each delivery is handed on in place
// (the client's message bytes, given back through the hand-over once OnMessage has returned
// and destroyed on the client's thread): no copy. The queues are bounded: the hand-over by
// kHandOverMessages and kHandOverBytes (never more than a subscription's pending limits), and
// behind it the client's queue per subscription by BusOptions' pending limits; what does not
// fit there is dropped and counted by the client, and the registration tells the callback the
// count once per episode (OnNotification, kRouterNotificationMessagesDropped) when deliveries
// flow again.
//
// A callback that takes batches (IMessageRouterBatchCallback) hears of each run of deliveries
// that the relay thread takes from the hand-over at once, more than one: OnBatchBegin before
// them, OnBatchEnd after them. A lone delivery (the relay took one, or the client's thread
// delivers it) has no batch around it.
//
// Close may be called from any thread; after it returns no delivery reaches the callback and
// the reference is released, and what was queued is given back undelivered. Called from
// another thread while OnMessage runs, Close waits for that call to end; called from within
// OnMessage, it does not.
//
// Ownership: the router holds the registration; each subscription's closure holds it too
// until the client reports the subscription complete, so a late NATS callback never sees a
// freed object; the relay thread holds it until the thread ends, after Close.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/bus/delivery_queue.h"
#include "platform/bus/nats_handles.h"
#include "wire/router_interfaces.h"

// Limits of each subscription's pending deliveries (natsSubscription_SetPendingLimits), and
// of the registration's hand-over in front of them all (0: the registration's defaults).
struct PendingLimits {
  int messages = 0;
  int bytes = 0;                  // while the hand-over has room
  int bytesBehindFullBacklog = 0;  // while the hand-over is full (0: bytes)
  std::size_t backlogMessages = 0;
  std::size_t backlogBytes = 0;
  std::size_t bytesRead = 0;  // BusOptions::routerBytesRead
};

class RouterRegistration : public std::enable_shared_from_this<RouterRegistration>,
                           private CDeliveryQueue::IFullObserver {
 public:
  // Takes a reference to callback.
  RouterRegistration(IMessageRouterCallback* callback, PendingLimits limits);
  ~RouterRegistration();
  RouterRegistration(const RouterRegistration&) = delete;
  RouterRegistration& operator=(const RouterRegistration&) = delete;

  // Subscribes to each distinct ID and flushes the subscriptions to the server. On failure
  // nothing stays subscribed. Once, before the registration is shared with other threads.
  HRESULT Subscribe(natsConnection* connection, const std::uint16_t* ids, std::int32_t count);

  // The hand-over's default bounds: the one budget of what waits for the relay, for all the
  // registration's subscriptions together (their own queues hold only what comes while a
  // full hand-over holds the client's thread). A burst of 200,000 small router messages
  // published at full speed fits whole even while the relay is held up for all of it; and
  // since a queued message keeps no more than what the member reads of it (the proxy's
  // 453 bytes), 32 MiB of it stay near 100 MB of memory whatever the members send.
  static constexpr std::size_t kHandOverMessages = 262144;
  static constexpr std::size_t kHandOverBytes = 32 * 1024 * 1024;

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
  void StartRelay();
  void Relay();
  void Deliver(const RouterDelivery& delivery);
  // The subscriptions' byte limit: narrow while the hand-over is full, wide otherwise.
  void OnQueueFull(bool full) override;
  template <typename Call>
  static void CallBatch(const Call& call);
  // A delivery that the hand-over gave the client's thread (nothing was waiting).
  void DeliverHere(const RouterDelivery& delivery);
  void NotifyDrops(IMessageRouterCallback* callback);
  DropTotals ReadDropTotals();
  void Unsubscribe();

  const IMessageRouterCallback* const m_identity;
  const PendingLimits m_limits;

  std::atomic<IMessageRouterCallback*> m_callback;  // null once closed; the reference is ours
  // The same object when it takes batches, else null; covered by m_callback's reference,
  // which the relay thread's run outlives.
  IMessageRouterBatchCallback* const m_batchCallback;

  CDeliveryQueue m_handOver;

  std::mutex m_subscriptionsLock;  // guards m_subscriptions
  std::vector<NatsSubscriptionPtr> m_subscriptions;

  // The drop episode; touched by the relay thread only.
  std::uint64_t m_seenSlowConsumerEpisodes = 0;
  std::int64_t m_droppedCounted = 0;   // drops over all subscriptions, as last read
  std::int64_t m_droppedReported = 0;  // of which the callback has been told
  bool m_episodeOpen = false;
  std::chrono::steady_clock::time_point m_episodeStart;

  std::mutex m_relayLock;  // guards everything below
  std::condition_variable m_relayEnded;
  bool m_relayRunning = false;
  std::thread::id m_relayId;  // the relay thread's, once started
  // Set by a Close from within OnMessage, for the relay thread to release at its end, or, for
  // a delivery made on the client's thread, for that thread to release after it.
  IMessageRouterCallback* m_releaseAfterDelivery = nullptr;
  IMessageRouterCallback* m_releaseAfterDeliveryHere = nullptr;
  std::thread m_relay;  // started by Subscribe, joined (or detached) by Close
};
