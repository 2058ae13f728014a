// One nats-server of a cluster on a host of BridgedHosts: its client, route and monitoring
// ports on the host's own address (the host is its alone, so the usual ports serve), routes
// to the other nodes' route URLs. The test reaches all three ports through the bridge.
// Start blocks until the client port accepts; the server is killed (SIGKILL) when the node
// goes, before the hosts go. Owner thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/bridged_hosts.h"
#include "tests/support/child_process.h"

namespace e2e {

class HostBusNode {
 public:
  static constexpr std::uint16_t kClientPort = 4222;
  static constexpr std::uint16_t kRoutePort = 6222;
  static constexpr std::uint16_t kMonitorPort = 8222;

  explicit HostBusNode(const BridgedHost& host) : m_host(host) {}

  const BridgedHost& Host() const { return m_host; }
  std::string Url() const { return "nats://" + m_host.address + ":" + std::to_string(kClientPort); }
  std::string RouteUrl() const { return "nats://" + m_host.address + ":" + std::to_string(kRoutePort); }

  // routesTo: the other nodes' RouteUrl(). Throws std::runtime_error when the server does not
  // come up.
  void Start(const std::vector<std::string>& routesTo);
  // True when the node lists a client named `name` that subscribes to `subject`.
  bool HasClientSubscribedTo(const std::string& name, const std::string& subject) const;

 private:
  BridgedHost m_host;
  std::unique_ptr<test_support::ChildProcess> m_process;
};

}  // namespace e2e
