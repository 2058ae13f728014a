/*
 * Runs a nats-server inside a host's network namespace through ip netns exec and holds the caller
 * until a plain TCP connect to its client port succeeds. The node owns the child process, and a
 * failed start drops it again. Subscription queries go over HTTP to the monitoring port, so they
 * need a server that is already up.
 */
#include "tests/e2e/host_bus_node.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/e2e/fault_support.h"

namespace e2e {
namespace {

bool PortAccepts(const std::string& address, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  // inet_pton takes only a numeric IPv4 address; for other text connect is skipped and the port
  // counts as closed.
  const bool accepted = ::inet_pton(AF_INET, address.c_str(), &server.sin_addr) == 1 &&
                        ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0;
  ::close(fd);
  return accepted;
}

}  // namespace

void HostBusNode::Start(const std::vector<std::string>& routesTo) {
  const std::string ip = test_support::FindProgram("ip");
  const std::string natsServer = test_support::FindProgram("nats-server");
  if (natsServer.empty()) throw std::runtime_error("nats-server is not installed (scripts/setup-deps installs it)");
  std::string routes;
  for (const std::string& url : routesTo) routes += (routes.empty() ? "" : ",") + url;
  // ip execs the server in place, so the child's ID and its death with the test are the server's.
  m_process = std::make_unique<test_support::ChildProcess>(
      ip,
      std::vector<std::string>{"netns", "exec", m_host.netns, natsServer, "-a", m_host.address, "-p",
                               std::to_string(kClientPort), "-m", std::to_string(kMonitorPort), "--cluster", RouteUrl(),
                               "--routes", routes},
      test_support::ChildProcess::Output::kDiscard);
  const auto up = [this] { return PortAccepts(m_host.address, kClientPort); };
  // Wait yields an exit status once the child has ended, even status 0, so a server that dies
  // early cuts the wait short; the second up() tells that from success.
  if (!WaitUntil([&] { return m_process->Wait(std::chrono::milliseconds(0)) || up(); }) || !up()) {
    m_process.reset();
    throw std::runtime_error("nats-server did not come up on " + Url() + " in " + m_host.netns);
  }
}

bool HostBusNode::HasClientSubscribedTo(const std::string& name, const std::string& subject) const {
  return ListsClientSubscribedTo(HttpGet(m_host.address, kMonitorPort, "/connz?subs=1"), name, subject);
}

}  // namespace e2e
