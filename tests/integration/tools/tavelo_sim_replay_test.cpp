// The Tavelo side recorded and replayed: tavelo-sim --record writes the frames of a session
// each way, and tavelo-sim --replay of that file gives the proxy's listener the same bytes in
// the same order. The test stands in for the proxy: it connects to the simulator as the
// proxy's outbound connection does and listens where the proxy's listener would.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/integration/tools/tool_run.h"
#include "tools/tavelo_sim/frame_record.h"

namespace {

using namespace tools_test;
using test_support::ChildProcess;
using Bytes = std::vector<std::uint8_t>;
using tavelo_sim::FrameRecord;

// One descriptor, closed when it goes.
class Socket {
 public:
  explicit Socket(int fd = -1) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) close(m_fd);
  }
  Socket(Socket&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }
  Socket& operator=(Socket&&) = delete;
  int Get() const { return m_fd; }

 private:
  int m_fd;
};

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

Socket ListenOnFreePort(std::uint16_t& port) {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Loopback(0);
  socklen_t size = sizeof a;
  if (bind(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.Get(), 4) != 0 ||
      getsockname(s.Get(), reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    throw std::runtime_error("cannot listen on 127.0.0.1:0");
  }
  port = ntohs(a.sin_port);
  return s;
}

Socket Connect(std::uint16_t port) {
  Socket s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = Loopback(port);
  if (connect(s.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect failed");
  return s;
}

// Waits up to 10 s for a connection on the listener.
Socket Accept(const Socket& listener) {
  pollfd p{listener.Get(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return Socket();
  return Socket(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
}

void SendAll(const Socket& s, const Bytes& bytes) {
  ASSERT_EQ(send(s.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Reads until `count` bytes have come (10 s at most), then whatever follows within `grace`.
Bytes Receive(const Socket& s, std::size_t count, std::chrono::milliseconds grace) {
  Bytes got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (got.size() < count && now >= deadline) break;
    const auto wait = got.size() < count ? std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) : grace;
    pollfd p{s.Get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1) break;
    std::uint8_t chunk[65536];
    const ssize_t n = recv(s.Get(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

// What the proxy sends first: the request message with its station address, a heartbeat.
const Bytes kRequest = {0x03, 0x91, 0x14, 0x00, '1', '2', '7', '.', '0', '.', '0', '.', '1', 0, 0, 0, 0, 0, 0, 0};
const Bytes kHeartbeat = {0x01, 0x63, 0x18, 0x00, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0};

std::uint16_t ListeningPort(ChildProcess& sim) {
  std::optional<std::string> line = sim.ReadStdoutLine();
  const std::string prefix = "tavelo-sim: listening on 127.0.0.1:";
  if (!line || line->rfind(prefix, 0) != 0) return 0;
  return static_cast<std::uint16_t>(std::stoi(line->substr(prefix.size())));
}

bool WaitForLine(ChildProcess& sim, const std::string& part) {
  while (std::optional<std::string> line = sim.ReadStdoutLine()) {
    if (line->find(part) != std::string::npos) return true;
  }
  return false;
}

// One session as the proxy has it: connect, send the request and a heartbeat, take the
// simulator's connection to the listener and read `expected` bytes from it (or, when 0,
// up to the simulator's "played" line), then hang up. Returns what the listener got.
Bytes RunSession(const std::vector<std::string>& simArgs, std::size_t expected, const char* playedLine) {
  std::uint16_t listenerPort = 0;
  Socket listener = ListenOnFreePort(listenerPort);
  std::vector<std::string> args = {"--port", "0", "--proxy-port", std::to_string(listenerPort), "--once"};
  args.insert(args.end(), simArgs.begin(), simArgs.end());
  ChildProcess sim(kTaveloSimProgram, args);
  const std::uint16_t simPort = ListeningPort(sim);
  EXPECT_NE(simPort, 0);
  if (simPort == 0) return {};
  Socket outbound = Connect(simPort);
  SendAll(outbound, kRequest);
  SendAll(outbound, kHeartbeat);
  Socket inbound = Accept(listener);
  EXPECT_GE(inbound.Get(), 0) << "the simulator did not connect to the listener";
  if (inbound.Get() < 0) return {};
  EXPECT_TRUE(WaitForLine(sim, playedLine));
  // Every frame has been sent when the line is out: what is not in the socket yet is on its way.
  Bytes got = Receive(inbound, expected, std::chrono::milliseconds(200));
  { Socket closing = std::move(outbound); }
  EXPECT_EQ(sim.Wait(), 0);
  return got;
}

Bytes Concatenated(const std::vector<FrameRecord>& records, FrameRecord::Kind kind) {
  Bytes out;
  for (const FrameRecord& r : records) {
    if (r.kind == kind) out.insert(out.end(), r.frame.begin(), r.frame.end());
  }
  return out;
}

TEST(TaveloSimReplayTest, AReplayedSessionGivesTheListenerTheSameBytesInOrder) {
  TempDir dir;
  const std::string script = dir.Path() + "/scenario.txt";
  const std::string recordPath = dir.Path() + "/tavelo.jsonl";
  {
    std::ofstream out(script);
    out << "10 01 61 06 00 01 00\n"
           "30 maps TSEC-1 EAM 1200Z\\nACK\n"
           "0 23 61 04 00\n"
           "5 02 61 04 00 # another frame at once\n";
  }
  const Bytes recordedRun = RunSession({"--script", script, "--record", recordPath}, 0, "-- scenario played");

  std::ifstream in(recordPath);
  std::vector<FrameRecord> records;
  ASSERT_EQ(ReadFrameRecords(in, records), std::nullopt);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().kind, FrameRecord::Kind::kSession);
  Bytes proxySent = kRequest;
  proxySent.insert(proxySent.end(), kHeartbeat.begin(), kHeartbeat.end());
  EXPECT_EQ(Concatenated(records, FrameRecord::Kind::kRx), proxySent);
  const Bytes simSent = Concatenated(records, FrameRecord::Kind::kTx);
  EXPECT_EQ(recordedRun, simSent);
  // The response message first, then the script's four frames.
  ASSERT_GE(simSent.size(), 8u);
  EXPECT_EQ(Bytes(simSent.begin(), simSent.begin() + 4), (Bytes{0x04, 0x91, 0x08, 0x00}));

  const Bytes replayedRun = RunSession({"--replay", recordPath}, simSent.size(), "-- replay played");
  EXPECT_EQ(replayedRun, simSent);
}

TEST(TaveloSimReplayTest, ABadRecordFileIsRefusedByItsLineNumber) {
  TempDir dir;
  const std::string path = dir.Path() + "/bad.jsonl";
  {
    std::ofstream out(path);
    out << R"({"t":"","mono_ns":5,"dir":"session","peer":"127.0.0.1:1"})" << "\n";
    out << R"({"t":"","mono_ns":6,"dir":"tx","frame_hex":"0491080"})" << "\n";
  }
  RunResult run = RunToEnd(kTaveloSimProgram, {"--port", "0", "--replay", path});
  EXPECT_EQ(run.exitCode, kExitUsage);
  EXPECT_NE(run.Stderr().find("tavelo-sim: " + path + ":2: \"frame_hex\" is not pairs of hex digits"),
            std::string::npos)
      << run.Stderr();
}

}  // namespace
