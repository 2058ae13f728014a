/*
 * Publishes flow messages to the bus and takes in what comes back, so that a flow can compare the
 * two. CRouterPublisher rewrites one prepared message for each sequence number and marks it sent
 * in the flow. CBusSide subscribes in its constructor, and its static callbacks, run by the client
 * library's threads, get the object back through the closure pointer. Relayed messages go to the
 * flow table, while monitor traffic is answered or counted.
 */
#include "bench/relay_load/bus_side.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace relay_load {
namespace {

// Any process ID but the proxy's own (42), whose messages it would drop.
constexpr const char* kRouterSender = "7";

NatsConnectionPtr Connect(const std::string& url, bool asap) {
  natsOptions* raw = nullptr;
  natsOptions_Create(&raw);
  NatsOptionsPtr options(raw);
  natsOptions_SetURL(raw, url.c_str());
  natsOptions_SetTimeout(raw, 5000);
  natsOptions_SetSendAsap(raw, asap);
  // A burst is buffered by the client until the socket takes it.
  natsOptions_SetReconnectBufSize(raw, 64 * 1024 * 1024);
  natsConnection* connection = nullptr;
  const natsStatus s = natsConnection_Connect(&connection, raw);
  // Takes ownership before the status check, so the throw below releases whatever was created.
  NatsConnectionPtr owned(connection);
  if (s != NATS_OK) throw std::runtime_error(std::string("bus connect failed: ") + natsStatus_GetText(s));
  return owned;
}

// Four upper-case hex digits, padded with zeros: 0x6123 gives corvale.router.6123 and 0xAB gives
// corvale.router.00AB.
std::string RouterSubject(std::uint16_t id) {
  char subject[32];
  std::snprintf(subject, sizeof subject, "corvale.router.%04X", id);
  return subject;
}

}  // namespace

CRouterPublisher::CRouterPublisher(const std::string& url, const FlowKind& kind, bool asap)
    : m_connection(Connect(url, asap)), m_kind(kind) {
  std::vector<std::uint8_t> bytes(kind.size);
  // Message 0 serves as a template that fixes the payload size; Publish later overwrites the bytes
  // and leaves the headers alone.
  FillMessage(kind, 0, bytes.data());
  natsMsg* raw = nullptr;
  natsStatus s = natsMsg_Create(&raw, RouterSubject(kind.id).c_str(), nullptr,
                                reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()));
  m_msg.reset(raw);
  if (s == NATS_OK) s = natsMsgHeader_Set(raw, "Corvale-Sender", kRouterSender);
  if (s == NATS_OK) s = natsMsgHeader_Set(raw, "Corvale-Call", "submit");
  if (s != NATS_OK) throw std::runtime_error("cannot build a router message");
  // The client keeps the payload in the message's own block; it copies it on publish.
  m_payload = reinterpret_cast<std::uint8_t*>(const_cast<char*>(natsMsg_GetData(raw)));
}

bool CRouterPublisher::Publish(CFlow& flow, std::uint64_t seq) {
  FillMessage(m_kind, seq, m_payload);
  // Marked before the publish, because the arrival may be handled on another thread before the
  // publish returns, and the flow counts an arrival beyond Sent() as surplus. The latency
  // therefore includes the publish call. A message that the client refuses is already marked and
  // ends up as lost.
  flow.MarkSent(seq);
  return natsConnection_PublishMsg(m_connection.get(), m_msg.get()) == NATS_OK;
}

void CRouterPublisher::Flush() { natsConnection_FlushTimeout(m_connection.get(), 30000); }

CBusSide::CBusSide(const std::string& url, const std::vector<std::uint16_t>& relayIds,
                   const std::vector<std::uint16_t>& routerIds)
    : m_url(url), m_subscriber(Connect(url, false)), m_monitor(Connect(url, false)) {
  auto subscribe = [this](natsConnection* connection, const std::string& subject, natsMsgHandler handler) {
    natsSubscription* raw = nullptr;
    natsStatus s = natsConnection_Subscribe(&raw, connection, subject.c_str(), handler, this);
    NatsSubscriptionPtr owned(raw);
    // The measuring side never drops: what it cannot take at once waits in memory.
    if (s == NATS_OK) s = natsSubscription_SetPendingLimits(raw, -1, -1);
    // The round trip makes sure that the server has processed the subscription before the
    // constructor goes on, so messages published afterwards reach it.
    if (s == NATS_OK) s = natsConnection_FlushTimeout(connection, 5000);
    if (s != NATS_OK) throw std::runtime_error("subscribe to " + subject + " failed: " + natsStatus_GetText(s));
    m_subscriptions.push_back(std::move(owned));
  };
  for (std::uint16_t id : relayIds) subscribe(m_subscriber.get(), RouterSubject(id), &OnRelayed);
  if (!routerIds.empty()) m_routerSubscriber = Connect(url, false);
  for (std::uint16_t id : routerIds) subscribe(m_routerSubscriber.get(), RouterSubject(id), &OnRelayed);
  subscribe(m_monitor.get(), "corvale.errormonitor.>", &OnMonitor);
}

CBusSide::~CBusSide() {
  for (NatsSubscriptionPtr& s : m_subscriptions) natsSubscription_Unsubscribe(s.get());
  m_subscriptions.clear();
}

// A subscription whose count cannot be read adds nothing to the total.
std::uint64_t CBusSide::Dropped() const {
  std::uint64_t total = 0;
  for (const NatsSubscriptionPtr& s : m_subscriptions) {
    int64_t dropped = 0;
    if (natsSubscription_GetDropped(s.get(), &dropped) == NATS_OK) total += static_cast<std::uint64_t>(dropped);
  }
  return total;
}

// The subject is not looked at: the table finds the flow by the ID inside the payload. The
// callback owns the message and must destroy it.
void CBusSide::OnRelayed(natsConnection*, natsSubscription*, natsMsg* msg, void* self) {
  auto* side = static_cast<CBusSide*>(self);
  side->m_flows.OnMessage(reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg)),
                          static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
  natsMsg_Destroy(msg);
}

void CBusSide::OnMonitor(natsConnection* nc, natsSubscription*, natsMsg* msg, void* self) {
  auto* side = static_cast<CBusSide*>(self);
  const char* subject = natsMsg_GetSubject(msg);
  const char* reply = natsMsg_GetReply(msg);
  if (std::strcmp(subject, "corvale.errormonitor.addmember") == 0) {
    side->m_members.fetch_add(1);
    // A reply subject is present when the sender made a request; without one there is nobody to
    // answer.
    if (reply != nullptr) natsConnection_Publish(nc, reply, nullptr, 0);  // empty reply: accepted
  } else {
    side->m_reports.fetch_add(1);
  }
  natsMsg_Destroy(msg);
}

}  // namespace relay_load
