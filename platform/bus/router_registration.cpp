#include "platform/bus/router_registration.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_wire.h"
#include "platform/bus/received_header.h"

namespace {

// How long RegisterForMessages waits for the server to confirm its subscriptions.
constexpr std::int64_t kSubscribeFlushTimeoutMs = 2000;

// A drop episode ends when the relay has caught up (nothing left pending); under a load that
// it never catches up with, the count so far is told at least this often, so that no loss
// stays untold for long and still no more than one line a second is written.
constexpr auto kLongestDropEpisode = std::chrono::seconds(1);

// The hand-over's bound: the one given, or the registration's own.
std::size_t HandOverBound(std::size_t own, std::size_t given) { return given > 0 ? given : own; }

// A message longer than the member reads is replaced by a copy of the part that is read, and
// the client's message goes back at once: what waits for the relay is then bounded by what
// will be used, not by what other members send (up to the server's maximum payload, a
// megabyte, per message). The rest is never looked at, so the delivery is the same for the
// member. Small messages, nearly all of them, are handed on in place.
void KeepOnlyWhatIsRead(RouterDelivery& delivery, std::size_t bytesRead) {
  const int length = natsMsg_GetDataLength(delivery.msg.get());
  if (bytesRead == 0 || length <= static_cast<int>(bytesRead)) return;
  natsMsg* kept = nullptr;
  if (natsMsg_Create(&kept, natsMsg_GetSubject(delivery.msg.get()), nullptr, natsMsg_GetData(delivery.msg.get()),
                     static_cast<int>(bytesRead)) != NATS_OK) {
    return;  // no memory for the copy: the message goes on whole
  }
  delivery.msg.reset(kept);
}

// The callback's batch interface, if it has one, without a reference of its own.
IMessageRouterBatchCallback* BatchInterface(IMessageRouterCallback* callback) {
  void* found = nullptr;
  if (FAILED(callback->QueryInterface(IID_IMessageRouterBatchCallback, &found)) || found == nullptr) return nullptr;
  auto* batch = static_cast<IMessageRouterBatchCallback*>(found);
  batch->Release();
  return batch;
}

}  // namespace

struct RouterRegistration::SubscriptionClosure {
  std::shared_ptr<RouterRegistration> registration;
  std::uint16_t id;
};

RouterRegistration::RouterRegistration(IMessageRouterCallback* callback, PendingLimits limits)
    : m_identity(callback),
      m_limits(limits),
      m_callback(callback),
      m_batchCallback(BatchInterface(callback)),
      m_handOver(HandOverBound(kHandOverMessages, limits.backlogMessages),
                 HandOverBound(kHandOverBytes, limits.backlogBytes)),
      m_seenSlowConsumerEpisodes(SlowConsumerEpisodes()) {
  callback->AddRef();
}

RouterRegistration::~RouterRegistration() { Close(); }

HRESULT RouterRegistration::Subscribe(natsConnection* connection, const std::uint16_t* ids, std::int32_t count) {
  std::vector<std::uint16_t> distinct(ids, ids + count);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

  try {
    StartRelay();
  } catch (const std::system_error&) {
    return E_OUTOFMEMORY;  // no thread could be made
  }
  natsStatus s = NATS_OK;
  for (std::uint16_t id : distinct) {
    auto* closure = new SubscriptionClosure{shared_from_this(), id};
    natsSubscription* raw = nullptr;
    s = natsConnection_Subscribe(&raw, connection, RouterSubject(id).c_str(), &OnNatsMessage, closure);
    if (s != NATS_OK) {
      delete closure;
      break;
    }
    // Should the subscription close before this (the connection closed meanwhile), the
    // closure is left to leak: freeing it could race a handler still running.
    natsSubscription_SetOnCompleteCB(raw, &OnSubscriptionComplete, closure);
    {
      std::lock_guard lock(m_subscriptionsLock);
      m_subscriptions.emplace_back(raw);
    }
    if (m_limits.messages > 0 && m_limits.bytes > 0) {
      s = natsSubscription_SetPendingLimits(raw, m_limits.messages, m_limits.bytes);
      if (s != NATS_OK) break;
    }
  }
  if (s == NATS_OK) s = natsConnection_FlushTimeout(connection, kSubscribeFlushTimeoutMs);
  if (s != NATS_OK) {
    Unsubscribe();
    return HresultFromNatsStatus(s);
  }
  return S_OK;
}

void RouterRegistration::Close() {
  Unsubscribe();
  // From here on no delivery begins; the relay thread gives back what it still holds.
  IMessageRouterCallback* callback = m_callback.exchange(nullptr, std::memory_order_acq_rel);
  m_handOver.Close();
  // A delivery made on the client's thread: called from within it, the reference goes after
  // it; called from elsewhere, Close waits for it to end.
  const bool withinDeliveryHere = m_handOver.DeliveringHereOnThisThread();
  if (!withinDeliveryHere) m_handOver.AwaitDeliveryHere();

  std::unique_lock lock(m_relayLock);
  if (m_relayId == std::this_thread::get_id()) {
    // From within OnMessage on the relay thread the running delivery is the caller's own
    // frame: the thread ends by itself once it returns, holding the registration until then,
    // and the reference goes with it, after that call.
    if (m_relay.joinable()) m_relay.detach();
    if (callback) m_releaseAfterDelivery = callback;
    return;
  }
  if (withinDeliveryHere) m_releaseAfterDeliveryHere = std::exchange(callback, nullptr);
  std::thread relay;
  relay.swap(m_relay);
  if (relay.joinable()) {
    lock.unlock();
    relay.join();  // waits for a delivery in progress
  } else {
    // Not started, or left to end by itself by a Close from within OnMessage: wait for that.
    m_relayEnded.wait(lock, [this] { return !m_relayRunning; });
    lock.unlock();
  }
  if (callback) callback->Release();
}

void RouterRegistration::StartRelay() {
  std::lock_guard lock(m_relayLock);
  // The thread's own reference keeps the registration until the thread has ended. The thread
  // clears m_relayRunning under this lock, so it cannot do so before it is set here.
  m_relay = std::thread([self = shared_from_this()] { self->Relay(); });
  m_relayId = m_relay.get_id();
  m_relayRunning = true;
}

void RouterRegistration::Relay() {
  // A few at a time: one lock of the hand-over for several deliveries.
  constexpr std::size_t kTakenAtOnce = 64;
  std::array<RouterDelivery, kTakenAtOnce> taken;
  std::array<NatsMsgPtr, kTakenAtOnce> spent;
  for (;;) {
    const std::size_t count = m_handOver.PopSome(taken, spent);
    if (count == 0) break;  // closed
    // What was taken at once is one batch for a callback that can send it on as one.
    const bool batched = count > 1 && m_batchCallback != nullptr && m_callback.load(std::memory_order_acquire);
    if (batched) CallBatch([&] { m_batchCallback->OnBatchBegin(static_cast<std::uint32_t>(count)); });
    for (std::size_t i = 0; i < count; ++i) {
      Deliver(taken[i]);
      spent[i] = std::move(taken[i].msg);
    }
    if (batched) CallBatch([&] { m_batchCallback->OnBatchEnd(); });
  }
  IMessageRouterCallback* callback = nullptr;
  {
    std::lock_guard lock(m_relayLock);
    callback = std::exchange(m_releaseAfterDelivery, nullptr);
    m_relayRunning = false;
  }
  m_relayEnded.notify_all();
  if (callback) callback->Release();
}

template <typename Call>
void RouterRegistration::CallBatch(const Call& call) {
  try {
    call();
  } catch (...) {
    // Nothing may end the relay thread.
  }
}

void RouterRegistration::Unsubscribe() {
  std::vector<NatsSubscriptionPtr> subscriptions;
  {
    std::lock_guard lock(m_subscriptionsLock);
    subscriptions.swap(m_subscriptions);
  }
  for (NatsSubscriptionPtr& subscription : subscriptions) natsSubscription_Unsubscribe(subscription.get());
}

void RouterRegistration::OnNatsMessage(natsConnection*, natsSubscription* subscription, natsMsg* msg,
                                       void* closure) {
  auto* target = static_cast<SubscriptionClosure*>(closure);
  RouterDelivery delivery{NatsMsgPtr(msg), target->id, 0};
  delivery.sender = ReadSenderOfReceived(msg);
  KeepOnlyWhatIsRead(delivery, target->registration->m_limits.bytesRead);
  // A message with none behind it in the client may be delivered here; one of a stream goes
  // to the relay thread, or the client's thread would take on the relay's work again and
  // leave it idle.
  int pending = 0;
  const bool alone = natsSubscription_GetPending(subscription, &pending, nullptr) == NATS_OK && pending == 0;
  RouterRegistration& self = *target->registration;
  // Queued for the relay thread, or closed (the message then goes back with `delivery`).
  if (self.m_handOver.Push(delivery, alone, &self) == CDeliveryQueue::PushResult::kDeliverHere) {
    self.DeliverHere(delivery);
  }
}

void RouterRegistration::OnQueueFull(bool full) {
  const int bytes = full && m_limits.bytesBehindFullBacklog > 0 ? m_limits.bytesBehindFullBacklog : m_limits.bytes;
  if (m_limits.messages <= 0 || bytes <= 0) return;
  std::lock_guard lock(m_subscriptionsLock);
  for (const NatsSubscriptionPtr& subscription : m_subscriptions) {
    // A subscription that closes meanwhile refuses the call; nothing is left to limit then.
    natsSubscription_SetPendingLimits(subscription.get(), m_limits.messages, bytes);
  }
}

void RouterRegistration::DeliverHere(const RouterDelivery& delivery) {
  Deliver(delivery);
  m_handOver.DeliveredHere();
  IMessageRouterCallback* callback = nullptr;
  {
    std::lock_guard lock(m_relayLock);
    callback = std::exchange(m_releaseAfterDeliveryHere, nullptr);
  }
  if (callback) callback->Release();  // left by a Close from within that delivery
}

void RouterRegistration::OnSubscriptionComplete(void* closure) {
  delete static_cast<SubscriptionClosure*>(closure);
}

void RouterRegistration::Deliver(const RouterDelivery& delivery) {
  // The bytes are handed on in place.
  const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(delivery.msg.get()));
  const int length = natsMsg_GetDataLength(delivery.msg.get());
  static constexpr std::uint8_t kNoBytes[1] = {0};
  const bool empty = data == nullptr || length <= 0;
  const std::uint8_t* bytes = empty ? kNoBytes : data;
  const std::uint32_t byteCount = empty ? 0u : static_cast<std::uint32_t>(length);

  // The registration's own reference covers the call: Close releases it only once the
  // relay thread has ended, or, called from within OnMessage, once that call has returned.
  IMessageRouterCallback* callback = m_callback.load(std::memory_order_acquire);
  if (callback == nullptr) return;
  try {
    NotifyDrops(callback);
    callback->OnMessage(bytes, byteCount, delivery.id, delivery.sender, 0);
  } catch (...) {
    // Nothing may end the relay thread; the message is the callback's.
  }
}

void RouterRegistration::NotifyDrops(IMessageRouterCallback* callback) {
  // The usual case costs one load: the client has reported no slow consumer since last time.
  const std::uint64_t episodes = SlowConsumerEpisodes();
  if (!m_episodeOpen && episodes == m_seenSlowConsumerEpisodes) return;
  m_seenSlowConsumerEpisodes = episodes;

  const DropTotals totals = ReadDropTotals();
  const auto now = std::chrono::steady_clock::now();
  if (totals.dropped > m_droppedCounted) {
    m_droppedCounted = totals.dropped;
    if (!m_episodeOpen) {
      m_episodeOpen = true;
      m_episodeStart = now;
    }
  }
  if (!m_episodeOpen) return;  // another registration's subscriptions dropped
  if (totals.pending > 0 && now - m_episodeStart < kLongestDropEpisode) return;

  m_episodeOpen = false;
  const std::int64_t untold = m_droppedCounted - m_droppedReported;
  m_droppedReported = m_droppedCounted;
  if (untold <= 0) return;
  const auto value = static_cast<std::uint32_t>(
      std::min<std::int64_t>(untold, std::numeric_limits<std::uint32_t>::max()));
  callback->OnNotification(kRouterNotificationMessagesDropped, value);
}

RouterRegistration::DropTotals RouterRegistration::ReadDropTotals() {
  DropTotals totals;
  std::lock_guard lock(m_subscriptionsLock);
  for (const NatsSubscriptionPtr& subscription : m_subscriptions) {
    std::int64_t dropped = 0;
    int pending = 0;
    if (natsSubscription_GetDropped(subscription.get(), &dropped) == NATS_OK) totals.dropped += dropped;
    if (natsSubscription_GetPending(subscription.get(), &pending, nullptr) == NATS_OK) totals.pending += pending;
  }
  totals.pending += static_cast<std::int64_t>(m_handOver.Size());
  return totals;
}
