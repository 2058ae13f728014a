#include "platform/bus/service_responder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/bus/bus_connection.h"
#include "platform/bus/nats_handles.h"

namespace {

constexpr const char* kDiscoverySubject = "$SRV.>";
// How long the destructor waits for the client to confirm that no callback runs any more.
constexpr auto kCloseWait = std::chrono::seconds(2);

std::int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

struct CServiceResponder::State {
  struct EndpointState {
    Endpoint endpoint;
    std::uint64_t requests = 0;  // guarded by State::lock
    std::uint64_t processingNs = 0;
  };

  ServiceIdentity identity;
  std::vector<EndpointState> endpoints;
  DataFn data;
  std::int64_t startedUnixMs = NowUnixMs();
  std::shared_ptr<BusConnection> bus;
  std::vector<NatsSubscriptionPtr> subscriptions;

  // Held while a request is answered; stopped is set under it, so that no data call starts
  // after the owner has let go.
  std::mutex lock;
  bool stopped = false;

  std::mutex completeLock;
  std::condition_variable completeWake;
  int completed = 0;

  // Caller holds lock.
  std::vector<ServiceEndpointStats> EndpointStats(const std::string& dataJson) const {
    std::vector<ServiceEndpointStats> list;
    for (const EndpointState& e : endpoints) {
      ServiceEndpointStats stats;
      stats.name = e.endpoint.name;
      stats.subject = e.endpoint.subject;
      stats.queueGroup = e.endpoint.queueGroup;
      stats.requests = e.requests;
      stats.processingNs = e.processingNs;
      stats.dataJson = dataJson;
      list.push_back(std::move(stats));
    }
    return list;
  }

  // Caller holds lock.
  std::string Answer(const std::string& subject) {
    for (EndpointState& e : endpoints) {
      if (subject != e.endpoint.subject) continue;
      const auto start = std::chrono::steady_clock::now();
      std::string reply = data();
      ++e.requests;
      e.processingNs += static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
      return reply;
    }
    const std::optional<ServiceVerb> verb = DiscoveryVerbFor(subject, identity);
    if (!verb) return {};
    switch (*verb) {
      case ServiceVerb::kPing:
        return PingReply(identity);
      case ServiceVerb::kInfo:
        return InfoReply(identity, EndpointStats("null"));
      case ServiceVerb::kStats:
        return StatsReply(identity, startedUnixMs, EndpointStats(data()));
    }
    return {};
  }
};

namespace {

// The closure of each subscription: its own reference to the state, freed when the client
// says that the subscription will call no more.
struct Closure {
  std::shared_ptr<CServiceResponder::State> state;
};

void OnRequest(natsConnection* connection, natsSubscription*, natsMsg* raw, void* closure) {
  NatsMsgPtr message(raw);
  auto& state = *static_cast<Closure*>(closure)->state;
  const char* reply = natsMsg_GetReply(raw);
  if (reply == nullptr || *reply == '\0') return;  // a publish, not a request
  std::string answer;
  try {
    std::lock_guard<std::mutex> lock(state.lock);
    if (state.stopped) return;
    answer = state.Answer(natsMsg_GetSubject(raw));
  } catch (...) {
    return;  // nothing may cross the client's callback; the requester times out
  }
  if (answer.empty()) return;
  natsConnection_Publish(connection, reply, answer.data(), static_cast<int>(answer.size()));
}

void OnComplete(void* closure) {
  auto* own = static_cast<Closure*>(closure);
  std::shared_ptr<CServiceResponder::State> state = std::move(own->state);
  delete own;
  {
    std::lock_guard<std::mutex> lock(state->completeLock);
    ++state->completed;
  }
  state->completeWake.notify_all();
}

}  // namespace

HRESULT CServiceResponder::Start(const BusOptions& options, ServiceIdentity identity, std::vector<Endpoint> endpoints,
                                 DataFn data, std::unique_ptr<CServiceResponder>* out, std::string* error) {
  out->reset();
  auto state = std::make_shared<State>();
  state->identity = std::move(identity);
  for (Endpoint& endpoint : endpoints) state->endpoints.push_back({std::move(endpoint)});
  state->data = std::move(data);

  HRESULT hr = BusConnection::Connect(SideConnectionOptions(options, "status"), &state->bus, error);
  if (FAILED(hr)) return hr;

  struct Subscription {
    const char* subject;
    const char* queue;  // null: a plain subscription
  };
  std::vector<Subscription> subscriptions = {{kDiscoverySubject, nullptr}};
  for (const State::EndpointState& e : state->endpoints) {
    const std::string& queue = e.endpoint.queueGroup;
    subscriptions.push_back({e.endpoint.subject.c_str(), queue.empty() ? nullptr : queue.c_str()});
  }
  for (const Subscription& s : subscriptions) {
    auto* closure = new Closure{state};
    natsSubscription* raw = nullptr;
    natsStatus status =
        s.queue == nullptr
            ? natsConnection_Subscribe(&raw, state->bus->Get(), s.subject, &OnRequest, closure)
            : natsConnection_QueueSubscribe(&raw, state->bus->Get(), s.subject, s.queue, &OnRequest, closure);
    if (status == NATS_OK) status = natsSubscription_SetOnCompleteCB(raw, &OnComplete, closure);
    if (status != NATS_OK) {
      if (raw == nullptr) delete closure;
      if (raw != nullptr) natsSubscription_Destroy(raw);
      if (error) *error = natsStatus_GetText(status);
      // The subscriptions made so far are taken down the way the destructor does it.
      std::unique_ptr<CServiceResponder> partial(new CServiceResponder(state));
      return HresultFromNatsStatus(status);
    }
    state->subscriptions.emplace_back(raw);
  }
  // Known to the server before Start returns when the bus is there; otherwise the client
  // sends the subscriptions when it joins.
  if (natsConnection_Status(state->bus->Get()) == NATS_CONN_STATUS_CONNECTED) {
    natsConnection_FlushTimeout(state->bus->Get(), 1000);
  }
  out->reset(new CServiceResponder(std::move(state)));
  return S_OK;
}

CServiceResponder::CServiceResponder(std::shared_ptr<State> state) : m_state(std::move(state)) {}

CServiceResponder::~CServiceResponder() {
  {
    std::lock_guard<std::mutex> lock(m_state->lock);
    m_state->stopped = true;
  }
  for (NatsSubscriptionPtr& subscription : m_state->subscriptions) natsSubscription_Unsubscribe(subscription.get());
  bool quiet;
  {
    std::unique_lock<std::mutex> lock(m_state->completeLock);
    quiet = m_state->completeWake.wait_for(lock, kCloseWait, [this] {
      return m_state->completed == static_cast<int>(m_state->subscriptions.size());
    });
  }
  // The connection is closed here, on the owner's thread, never from inside one of its own
  // callbacks; if the client did not confirm in time, the last closure takes it down instead.
  if (quiet) {
    m_state->subscriptions.clear();
    m_state->bus.reset();
  }
}

const ServiceIdentity& CServiceResponder::Identity() const { return m_state->identity; }
