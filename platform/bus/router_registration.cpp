#include "platform/bus/router_registration.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "platform/bus/bus_wire.h"

namespace {

// How long RegisterForMessages waits for the server to confirm its subscriptions.
constexpr std::int64_t kSubscribeFlushTimeoutMs = 2000;

}  // namespace

struct RouterRegistration::SubscriptionClosure {
  std::shared_ptr<RouterRegistration> registration;
  std::uint16_t id;
};

RouterRegistration::RouterRegistration(IMessageRouterCallback* callback, ApartmentRef apartment)
    : m_identity(callback), m_apartment(std::move(apartment)), m_callback(callback) {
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
    std::lock_guard lock(m_subscriptionsLock);
    m_subscriptions.emplace_back(raw);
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
  IMessageRouterCallback* callback = nullptr;
  {
    std::unique_lock lock(m_stateLock);
    callback = std::exchange(m_callback, nullptr);
    // On the apartment's own thread a running OnMessage is the caller's own frame.
    if (CurrentApartment() != m_apartment) {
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
  NatsMsgPtr owned(msg);
  try {
    auto* target = static_cast<SubscriptionClosure*>(closure);
    const auto* data = reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg));
    int length = natsMsg_GetDataLength(msg);
    std::vector<std::uint8_t> bytes;
    if (data != nullptr && length > 0) bytes.assign(data, data + length);

    std::uint32_t sender = 0;
    const char* senderText = nullptr;
    if (natsMsgHeader_Get(msg, kSenderHeader, &senderText) == NATS_OK && senderText != nullptr) {
      sender = ParseDecimalU32(senderText).value_or(0);
    }
    target->registration->Post(std::move(bytes), target->id, sender);
  } catch (...) {
    // Out of memory while copying: the message is lost, the delivery thread lives on.
  }
}

void RouterRegistration::OnSubscriptionComplete(void* closure) {
  delete static_cast<SubscriptionClosure*>(closure);
}

void RouterRegistration::Post(std::vector<std::uint8_t> bytes, std::uint16_t id, std::uint32_t sender) {
  {
    std::lock_guard lock(m_stateLock);
    if (m_callback == nullptr) return;
  }
  // A closed apartment refuses the call; the message then has nobody to go to.
  PostToApartment(m_apartment, [self = shared_from_this(), bytes = std::move(bytes), id, sender] {
    self->Deliver(bytes, id, sender);
  });
}

void RouterRegistration::Deliver(const std::vector<std::uint8_t>& bytes, std::uint16_t id, std::uint32_t sender) {
  IMessageRouterCallback* callback = nullptr;
  {
    std::lock_guard lock(m_stateLock);
    if (m_callback == nullptr) return;
    callback = m_callback;
    m_delivering = true;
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
  static constexpr std::uint8_t kNoBytes[1] = {0};
  callback->OnMessage(bytes.empty() ? kNoBytes : bytes.data(), static_cast<std::uint32_t>(bytes.size()), id, sender,
                      0);
}
