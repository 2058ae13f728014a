// The router's side of the benchmark on the bus: publishers of router messages (subject
// corvale.router.XXXX, headers Corvale-Sender and Corvale-Call, as every member sends them), a
// subscriber to what the relay publishes, and an Error Monitor that answers the proxy's
// addmember request and takes its reports. Each on a connection of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/relay_load/flow.h"
#include "platform/bus/nats_handles.h"

namespace relay_load {

class CRouterPublisher {
 public:
  // asap: every publish goes to the socket at once (for latency); otherwise the client
  // batches (for rate).
  CRouterPublisher(const std::string& url, const FlowKind& kind, bool asap);
  // Message seq of the flow; false when the client refused it.
  bool Publish(CFlow& flow, std::uint64_t seq);
  void Flush();

 private:
  NatsConnectionPtr m_connection;
  FlowKind m_kind;
  // One message reused for every publish: its payload bytes are rewritten in place, so the
  // publisher's cost stays far below any relay's.
  NatsMsgPtr m_msg;
  std::uint8_t* m_payload = nullptr;
};

class CBusSide {
 public:
  // Subscribes to corvale.router.XXXX of each of relayIds (what the relay publishes) and, on a
  // connection of their own as Tavelo's side has one, of each of routerIds (for the bus
  // alone: what the router's side publishes); serves corvale.errormonitor.>. Throws
  // std::runtime_error.
  CBusSide(const std::string& url, const std::vector<std::uint16_t>& relayIds,
           const std::vector<std::uint16_t>& routerIds = {});
  ~CBusSide();

  const std::string& Url() const { return m_url; }
  CFlowTable& Flows() { return m_flows; }
  std::uint64_t MonitorReports() const { return m_reports.load(); }
  std::uint64_t MonitorMembers() const { return m_members.load(); }
  std::uint64_t Dropped() const;  // by our own subscriptions (slow consumer)

 private:
  static void OnRelayed(natsConnection*, natsSubscription*, natsMsg* msg, void* self);
  static void OnMonitor(natsConnection* nc, natsSubscription*, natsMsg* msg, void* self);

  std::string m_url;
  CFlowTable m_flows;
  std::atomic<std::uint64_t> m_reports{0};
  std::atomic<std::uint64_t> m_members{0};
  NatsConnectionPtr m_subscriber;
  NatsConnectionPtr m_routerSubscriber;  // only with routerIds
  NatsConnectionPtr m_monitor;
  std::vector<NatsSubscriptionPtr> m_subscriptions;
};

}  // namespace relay_load
