/*
 * Builds the test's network by running ip commands one at a time, and records an undo command
 * after each step that creates something. The constructor first asks PrivateNetworkFault, then
 * makes the bridge; Add hangs hosts on it and Cut takes one off. Each command goes through RunIp,
 * which turns failure into an exception, so a sequence stops at its first failing step and the
 * recorded undo steps clean up.
 */
#include "tests/e2e/bridged_hosts.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "tests/support/child_process.h"

namespace e2e {
namespace {

// Only this namespace has it, so the name never meets another test's.
constexpr const char* kBridge = "tavelo-br";
constexpr const char* kSubnet = "10.231.7.";
constexpr int kSubnetPrefixLength = 24;
constexpr int kFirstHostNumber = 11;
// Named namespaces are listed machine-wide (/run/netns), so their names carry this process's ID.
std::string NamespaceName(const std::string& label) {
  return "taveloproxy-" + std::to_string(::getpid()) + "-" + label;
}

// For error messages only; the command itself runs from the separate arguments.
std::string Joined(const std::vector<std::string>& args) {
  std::string text = "ip";
  for (const std::string& arg : args) text += " " + arg;
  return text;
}

}  // namespace

std::string PrivateNetworkFault() {
  if (::geteuid() != 0) return "building network namespaces needs root (CI runs this test as root)";
  if (test_support::FindProgram("ip").empty()) return "ip (iproute2) is not installed";
  // A namespace made for the test has nothing but its loopback; any other interface may be
  // the machine's own network.
  std::string others;
  if (struct if_nameindex* interfaces = ::if_nameindex()) {
    // The list ends with an entry whose index is 0 and whose name is null, so the index is tested
    // before the name is read.
    for (const struct if_nameindex* i = interfaces; i->if_index != 0; ++i) {
      if (std::string(i->if_name) != "lo") others += (others.empty() ? "" : ", ") + std::string(i->if_name);
    }
    ::if_freenameindex(interfaces);
  } else {
    return "the network interfaces cannot be listed";
  }
  if (!others.empty()) {
    return "this network namespace has interfaces besides lo (" + others +
           "), so it may be the machine's own: run the test in a namespace of its own (unshare -n), as its ctest "
           "entry does";
  }
  try {
    BridgedHosts::RunIp({"netns", "list"});
  } catch (const std::exception& e) {
    return std::string("ip netns is unavailable: ") + e.what();
  }
  return {};
}

bool TcpConnectionEstablished(const std::string& address, std::uint16_t port) {
  in_addr remote{};
  if (::inet_pton(AF_INET, address.c_str(), &remote) != 1) return false;
  // The kernel writes the address as the 32-bit word in memory order, the port as a number.
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "%08X:%04X", remote.s_addr, port);
  constexpr const char* kEstablished = "01";
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    // The first four columns are enough: slot, local address, remote address and state.
    if (fields >> slot >> local >> peer >> state && peer == wanted && state == kEstablished) return true;
  }
  return false;
}

void BridgedHosts::RunIp(const std::vector<std::string>& args) {
  const std::string program = test_support::FindProgram("ip");
  if (program.empty()) throw std::runtime_error("ip (iproute2) is not installed");
  test_support::ChildProcess ip(program, args);
  const std::optional<int> status = ip.Wait();
  // An empty status, from a child that did not finish, is not equal to 0 and so goes on to the
  // throw.
  if (status == 0) return;
  std::string error;
  while (auto line = ip.ReadStderrLine(std::chrono::milliseconds(100))) error += (error.empty() ? "" : " ") + *line;
  throw std::runtime_error(Joined(args) + (status ? " failed: " + error : " did not finish"));
}

BridgedHosts::UndoSteps::~UndoSteps() {
  for (auto step = m_steps.rbegin(); step != m_steps.rend(); ++step) {
    // Caught for each step, so that one failure doesn't keep the rest from running and no
    // exception leaves the destructor. For one host the order is its port, its namespace, then the
    // bridge.
    try {
      RunIp(*step);
    } catch (const std::exception& e) {
      std::cerr << "teardown: " << e.what() << "\n";
    }
  }
}

BridgedHosts::BridgedHosts() {
  if (const std::string fault = PrivateNetworkFault(); !fault.empty()) throw std::runtime_error(fault);
  RunIp({"link", "add", kBridge, "type", "bridge"});
  m_undo.Push({"link", "del", kBridge});
  RunIp({"addr", "add", std::string(kBridgeAddress) + "/" + std::to_string(kSubnetPrefixLength), "dev", kBridge});
  RunIp({"link", "set", kBridge, "up"});
}

// The host counts only once every step has worked. If one throws, the next Add gets the same
// address, while the undo steps recorded so far wait for the destructor. The reference returned
// stays valid as more hosts are added, because the vector holds pointers.
const BridgedHost& BridgedHosts::Add(const std::string& label) {
  auto host = std::make_unique<BridgedHost>();
  host->netns = NamespaceName(label);
  host->address = kSubnet + std::to_string(kFirstHostNumber + static_cast<int>(m_hosts.size()));
  // Linux allows 15 characters in an interface name, which leaves 8 for the label.
  host->bridgePort = "tavelo-" + label;
  RunIp({"netns", "add", host->netns});
  m_undo.Push({"netns", "del", host->netns});
  // Removing either end of a veth pair removes both.
  RunIp({"link", "add", host->bridgePort, "type", "veth", "peer", "name", "eth0", "netns", host->netns});
  m_undo.Push({"link", "del", host->bridgePort});
  RunIp({"link", "set", host->bridgePort, "master", kBridge, "up"});
  RunIp({"-n", host->netns, "addr", "add", host->address + "/" + std::to_string(kSubnetPrefixLength), "dev", "eth0"});
  RunIp({"-n", host->netns, "link", "set", "eth0", "up"});
  RunIp({"-n", host->netns, "link", "set", "lo", "up"});
  m_hosts.push_back(std::move(host));
  return *m_hosts.back();
}

// The port still exists afterwards, so its undo step still applies.
void BridgedHosts::Cut(const BridgedHost& host) { RunIp({"link", "set", host.bridgePort, "down"}); }

}  // namespace e2e
