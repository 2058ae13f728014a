// A real nats-server child on a free loopback port, for the integration and end-to-end
// tests. NatsServer starts `nats-server -a 127.0.0.1 -p PORT`, returns once the port accepts,
// and stops the server in its destructor; Restart brings it back on the same port.
// NatsServerSuite starts one per test suite. A missing nats-server fails the tests loudly.
// Owner thread only. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/child_process.h"

namespace test_support {

// A port that was free a moment ago: bound on 127.0.0.1 port 0, read back, released.
inline std::uint16_t PickFreeLoopbackPort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    close(fd);
    throw std::runtime_error("bind to 127.0.0.1:0 failed");
  }
  close(fd);
  return ntohs(address.sin_port);
}

// True when something accepts a TCP connection on 127.0.0.1:port.
inline bool LoopbackPortAccepts(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

class NatsServer {
 public:
  // Throws std::runtime_error when nats-server is not installed or does not come up.
  // extraArgs follow the address and port (a "-c" configuration file, say).
  explicit NatsServer(std::vector<std::string> extraArgs = {}) : m_extraArgs(std::move(extraArgs)) {
    m_program = FindProgram("nats-server");
    if (m_program.empty()) throw std::runtime_error("nats-server is not installed (scripts/setup-deps installs it)");
    // Another process may take the picked port before the server binds it: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
      m_port = PickFreeLoopbackPort();
      if (TryStart(std::chrono::seconds(10))) return;
    }
    throw std::runtime_error("nats-server did not start on a free loopback port");
  }
  ~NatsServer() { Stop(); }
  NatsServer(const NatsServer&) = delete;
  NatsServer& operator=(const NatsServer&) = delete;

  std::uint16_t Port() const { return m_port; }
  std::string Url() const { return "nats://127.0.0.1:" + std::to_string(m_port); }

  // Ends the server (SIGTERM, then SIGKILL after 5 s) and waits for it.
  void Stop() {
    if (!m_process) return;
    m_process->Signal(SIGCONT);  // a frozen server takes its SIGTERM only once it runs
    m_process->Signal(SIGTERM);
    if (!m_process->Wait(std::chrono::seconds(5))) m_process->Signal(SIGKILL);
    m_process.reset();
  }

  // Ends the server at once (SIGKILL), as a crash or a power loss would: no goodbye to its
  // clients. Restart brings it back.
  void Kill() {
    if (!m_process) return;
    m_process->Signal(SIGKILL);
    m_process->Wait(std::chrono::seconds(5));
    m_process.reset();
  }

  // SIGSTOP: the server stops reading and answering while every TCP connection stays up, as
  // a hung host or a partition looks to its clients. Thaw lets it go on.
  void Freeze() {
    if (m_process) m_process->Signal(SIGSTOP);
  }
  void Thaw() {
    if (m_process) m_process->Signal(SIGCONT);
  }

  // Stops the server and starts it again on the same port (clients see a restart).
  void Restart() {
    Stop();
    if (!TryStart(std::chrono::seconds(10))) throw std::runtime_error("nats-server did not restart on its port");
  }

 private:
  bool TryStart(std::chrono::seconds timeout) {
    std::vector<std::string> args{"-a", "127.0.0.1", "-p", std::to_string(m_port)};
    args.insert(args.end(), m_extraArgs.begin(), m_extraArgs.end());
    m_process = std::make_unique<ChildProcess>(m_program, args, ChildProcess::Output::kDiscard);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (m_process->Wait(std::chrono::milliseconds(0))) break;  // exited: the port was taken
      if (LoopbackPortAccepts(m_port)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_process.reset();
    return false;
  }

  std::vector<std::string> m_extraArgs;
  std::string m_program;
  std::uint16_t m_port = 0;
  std::unique_ptr<ChildProcess> m_process;
};

// Base of a test suite that shares one server: Server() in every test.
class NatsServerSuite : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    try {
      s_server = std::make_unique<NatsServer>();
    } catch (const std::exception& e) {
      s_startError = e.what();
    }
  }
  static void TearDownTestSuite() { s_server.reset(); }

 protected:
  void SetUp() override { ASSERT_NE(s_server, nullptr) << s_startError; }
  static NatsServer& Server() { return *s_server; }

 private:
  static inline std::unique_ptr<NatsServer> s_server;
  static inline std::string s_startError;
};

}  // namespace test_support
