#include "platform/bus/router_registration.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include "platform/bus/bus_connection.h"
#include "platform/bus/bus_wire.h"

namespace {

// How long RegisterForMessages waits for the server to confirm its subscriptions.
constexpr std::int64_t kSubscribeFlushTimeoutMs = 2000;

// A drop episode ends when the relay has caught up (nothing left pending); under a load that
// it never catches up with, the count so far is told at least this often, so that no loss
// stays untold for long and still no more than one line a second is written.
constexpr auto kLongestDropEpisode = std::chrono::seconds(1);

}  // namespace

struct RouterRegistration::SubscriptionClosure {
  std::shared_ptr<RouterRegistration> registration;
  std::uint16_t id;
};

RouterRegistration::RouterRegistration(IMessageRouterCallback* callback, PendingLimits limits)
    : m_identity(callback), m_limits(limits), m_callback(callback), m_seenSlowConsumerEpisodes(SlowConsumerEpisodes()) {
  m_callback->AddRef();
}

RouterRegistration::~RouterRegistration() { Close(); }

HRESULT RouterRegistration::Subscribe(natsConnection* connection, const std::uint16_t* ids, std::int32_t count) {
  std::vector<std::uint16_t> distinct(ids, ids + count);
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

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
  m_disposal.DisposeAll();
  IMessageRouterCallback* callback = nullptr;
  {
    std::unique_lock lock(m_stateLock);
    callback = std::exchange(m_callback, nullptr);
    // On the delivery thread a running OnMessage is the caller's own frame.
    if (!(m_delivering && m_deliveryThread == std::this_thread::get_id())) {
      m_deliveryEnded.wait(lock, [this] { return !m_delivering; });
    }
  }
  if (callback) callback->Release();
}

void RouterRegistration::Unsubscribe() {
  std::vector<NatsSubscriptionPtr> subscriptions;
  {
    std::lock_guard lock(m_subscriptionsLock);
    subscriptions.swap(m_subscriptions);
  }
  for (NatsSubscriptionPtr& subscription : subscriptions) natsSubscription_Unsubscribe(subscription.get());
}

void RouterRegistration::OnNatsMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
  // Given back when the delivery has returned: the bytes are handed on in place.
  NatsMsgPtr owned(msg);
  auto* target = static_cast<SubscriptionClosure*>(closure);
  struct GiveBack {
    CNatsMsgDisposal& disposal;
    NatsMsgPtr& msg;
    ~GiveBack() { disposal.Dispose(std::move(msg)); }
  } giveBack{target->registration->m_disposal, owned};
  const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg));
  const int length = natsMsg_GetDataLength(msg);

  std::uint32_t sender = 0;
  const char* senderText = nullptr;
  if (natsMsgHeader_Get(msg, kSenderHeader, &senderText) == NATS_OK && senderText != nullptr) {
    sender = ParseDecimalU32(senderText).value_or(0);
  }
  static constexpr std::uint8_t kNoBytes[1] = {0};
  const bool empty = data == nullptr || length <= 0;
  target->registration->Deliver(empty ? kNoBytes : data, empty ? 0u : static_cast<std::uint32_t>(length), target->id,
                                sender);
}

void RouterRegistration::OnSubscriptionComplete(void* closure) {
  delete static_cast<SubscriptionClosure*>(closure);
}

void RouterRegistration::Deliver(const std::uint8_t* bytes, std::uint32_t byteCount, std::uint16_t id,
                                 std::uint32_t sender) {
  IMessageRouterCallback* callback = nullptr;
  {
    std::lock_guard lock(m_stateLock);
    if (m_callback == nullptr) return;
    callback = m_callback;
    m_delivering = true;
    m_deliveryThread = std::this_thread::get_id();
  }
  // Ends the delivery however OnMessage leaves, so that a waiting Close is never stuck.
  struct DeliveryEnd {
    RouterRegistration* self;
    IMessageRouterCallback* callback;
    ~DeliveryEnd() {
      callback->Release();
      {
        std::lock_guard lock(self->m_stateLock);
        self->m_delivering = false;
      }
      self->m_deliveryEnded.notify_all();
    }
  };
  // Our own reference for the call: OnMessage may remove this registration (and with it the
  // router's reference) before it returns.
  callback->AddRef();
  DeliveryEnd end{this, callback};
  try {
    NotifyDrops(callback);
    callback->OnMessage(bytes, byteCount, id, sender, 0);
  } catch (...) {
    // Nothing may cross into the client's delivery thread; the message is the callback's.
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
  return totals;
}
