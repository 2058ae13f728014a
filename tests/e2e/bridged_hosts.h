// Hosts of a test's own: network namespaces, each joined by one veth pair to a bridge that
// stands in the test's network namespace with the subnet's first address, so that the test
// and the programs it starts reach every host and the hosts reach each other. Cut takes a
// host's port on the bridge down: from then on its packets are dropped without a word, and
// the TCP connections to it stay open on both sides with no reset, as a partition leaves
// them. Everything made is removed when the object goes, also when building it failed half
// way. Building needs root and a network namespace that is not the machine's
// (PrivateNetworkFault), so that the machine's own network is never touched. Owner thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct BridgedHost {
  std::string netns;       // the namespace's name, for `ip netns exec`
  std::string address;     // its one IPv4 address on the bridge
  std::string bridgePort;  // its veth end on the bridge, in the test's namespace
};

// Empty when this process may build hosts: it runs as root, `ip netns` works, and its network
// namespace holds nothing but a loopback (a namespace of its own, not the machine's).
// Otherwise what is missing, for the failure message.
std::string PrivateNetworkFault();

// True when this namespace holds an established TCP connection to address:port (from
// /proc/net/tcp): one that the far side has not reset and this side has not given up.
bool TcpConnectionEstablished(const std::string& address, std::uint16_t port);

class BridgedHosts {
 public:
  // Makes the bridge, with the address kBridgeAddress. Throws std::runtime_error naming the
  // step and ip's message when a step fails, or when PrivateNetworkFault finds one.
  BridgedHosts();
  BridgedHosts(const BridgedHosts&) = delete;
  BridgedHosts& operator=(const BridgedHosts&) = delete;

  // A new host with the next address; `label` (a few letters) names its namespace and port.
  // Throws as the constructor does.
  const BridgedHost& Add(const std::string& label);
  // The host's port on the bridge goes down: the host is cut off from the test, its
  // programs and every other host. Throws as the constructor does.
  void Cut(const BridgedHost& host);

  // The test's own address on the bridge. A private range that only these namespaces see.
  static constexpr const char* kBridgeAddress = "10.231.7.1";

  // Runs `ip args...`; throws std::runtime_error with its standard error unless it exits 0.
  static void RunIp(const std::vector<std::string>& args);

 private:
  // The ip commands that undo what was made, run in reverse when it goes: a member, so that
  // they run also when the constructor throws.
  class UndoSteps {
   public:
    UndoSteps() = default;
    ~UndoSteps();
    UndoSteps(const UndoSteps&) = delete;
    UndoSteps& operator=(const UndoSteps&) = delete;
    void Push(std::vector<std::string> step) { m_steps.push_back(std::move(step)); }

   private:
    std::vector<std::vector<std::string>> m_steps;
  };

  UndoSteps m_undo;
  std::vector<std::unique_ptr<BridgedHost>> m_hosts;
};

}  // namespace e2e
