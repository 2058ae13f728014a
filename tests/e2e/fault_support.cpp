/*
 * Sends numbered messages through the proxy in both directions, reads the numbers back at the far
 * end, and reports loss, duplicates and reordering as text, where an empty text means a sound
 * sequence. One group of functions builds the messages and recovers their numbers from simulator
 * lines and bus payloads; TwoWayTraffic collects these while a publisher thread supplies the
 * router's side. The rest provides the disturbances and the probes: bus server processes that can
 * be killed or frozen, a Tavelo that accepts but does not read, and polling with a deadline.
 * Failures mostly come back as empty or false results, so the calling test must check them.
 */
#include "tests/e2e/fault_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/nats_server_fixture.h"
#include "wire/message_catalog.h"
#include "wire/message_ids.h"

namespace e2e {
namespace {

constexpr std::size_t kNumberedRouterSize =
    LayoutSizeOf(MessageSide::kFromRouter, C_MSG_ID_UHFC3_RADIO_FAULTS_RSP_8117);
constexpr std::size_t kNumberedTaveloSize =
    LayoutSizeOf(MessageSide::kFromTavelo, C_MSG_ID_TRAINING_INITIATED_RESPONSE);
// The builders below write the number at fixed offsets (bytes 4 to 7, and 4 to 5) and the size
// into a single byte, so a changed layout must stop the build here.
static_assert(kNumberedRouterSize == 26 && kNumberedTaveloSize == 6);
constexpr std::uint32_t kOtherMember = 7;
// Small, so that a Tavelo that never reads stops the proxy's sends after a few blocks.
constexpr int kSilentReceiveBuffer = 4096;

// Gives -1 for anything that is not a hex digit; the caller must test for it before shifting.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The first `count` bytes of the simulator's "body=XX XX ..." after `marker`, little-endian.
std::optional<std::uint32_t> BodyNumber(const std::string& line, const std::string& marker, std::size_t count) {
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return std::nullopt;
  // Searching from the marker on skips any body that stands earlier in the line.
  std::size_t body = line.find("body=", at);
  if (body == std::string::npos) return std::nullopt;
  body += 5;
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Each byte takes three characters, two digits and a space. With count 2, "body=2C 01" gives
    // 0x2C + (0x01 << 8) = 300; a body that ends too early gives no number rather than a partial
    // one.
    const std::size_t digit = body + 3 * i;
    if (digit + 1 >= line.size()) return std::nullopt;
    const int hi = HexDigit(line[digit]);
    const int lo = HexDigit(line[digit + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    value |= static_cast<std::uint32_t>(hi << 4 | lo) << (8 * i);
  }
  return value;
}

sockaddr_in Loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Takes a dotted IPv4 address and returns the raw reply, headers included, or an empty string if
// the connection or the send fails. HTTP/1.0 without keep-alive makes the server close after its
// answer, which ends the read loop; two seconds of silence end it too, and then the reply may be
// partial.
std::string HttpGet(const std::string& address, std::uint16_t port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  std::string reply;
  if (::inet_pton(AF_INET, address.c_str(), &server.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      char chunk[8192];
      while (true) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 2000) <= 0) break;
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, static_cast<std::size_t>(n));
      }
    }
  }
  ::close(fd);
  return reply;
}

// The ID stands little-endian in bytes 0 and 1, the size in byte 2 and the number little-endian
// from byte 4; number 300 puts 2C 01 00 00 there. BodyNumber reads the same byte order back.
std::vector<std::uint8_t> NumberedRouterMessage(std::uint32_t number) {
  std::vector<std::uint8_t> message(kNumberedRouterSize, 0);
  message[0] = static_cast<std::uint8_t>(kNumberedRouterId);
  message[1] = static_cast<std::uint8_t>(kNumberedRouterId >> 8);
  message[2] = static_cast<std::uint8_t>(kNumberedRouterSize);
  for (std::size_t i = 0; i < 4; ++i) message[4 + i] = static_cast<std::uint8_t>(number >> (8 * i));
  return message;
}

std::optional<std::uint32_t> NumberAtTavelo(const std::string& simulatorLine) {
  return BodyNumber(simulatorLine, " RX 8117 ", 4);
}

std::vector<std::uint8_t> NumberedTaveloMessage(std::uint16_t number) {
  return {0x01, 0x61, static_cast<std::uint8_t>(kNumberedTaveloSize), 0x00, static_cast<std::uint8_t>(number),
          static_cast<std::uint8_t>(number >> 8)};
}

// Size and ID are both checked, so other messages on the subscription are passed over instead of
// being read as numbers.
std::optional<std::uint32_t> NumberOnBus(natsMsg* msg) {
  const std::vector<std::uint8_t> payload = test_support::NatsTestClient::Payload(msg);
  if (payload.size() != kNumberedTaveloSize || payload[0] != 0x01 || payload[1] != 0x61) return std::nullopt;
  return static_cast<std::uint32_t>(payload[4] | payload[5] << 8);
}

std::optional<std::uint32_t> NumberSentByTavelo(const std::string& simulatorLine) {
  return BodyNumber(simulatorLine, " TX 6101 ", 2);
}

// Each line is the gap in milliseconds, a space and the message in hex. Keep first + count - 1
// within 65535: beyond that the number wraps to 0 and SequenceFault would report the sequence as
// broken.
std::vector<std::string> NumberedTaveloScript(std::uint16_t first, std::uint16_t count, std::uint32_t gapMs) {
  std::vector<std::string> script;
  for (std::uint16_t i = 0; i < count; ++i) {
    script.push_back(std::to_string(gapMs) + " " + HexText(NumberedTaveloMessage(static_cast<std::uint16_t>(first + i))));
  }
  return script;
}

// The first pass demands strictly rising numbers over the whole list, the second looks for gaps in
// from..to. Received 1 2 4 4 with the range 1..5 reports 4 after 4, and 3 and 5 missing. Numbers
// outside the range are no fault as long as they rise, so a caller may leave out the time around a
// failover.
std::string SequenceFault(const std::vector<std::uint32_t>& received, std::uint32_t from, std::uint32_t to) {
  std::ostringstream fault;
  for (std::size_t i = 1; i < received.size(); ++i) {
    if (received[i] <= received[i - 1]) {
      fault << "number " << received[i] << " came after " << received[i - 1] << " (duplicate or out of order); ";
    }
  }
  std::size_t at = 0;
  std::vector<std::uint32_t> missing;
  for (std::uint32_t n = from; n <= to && from <= to; ++n) {
    while (at < received.size() && received[at] < n) ++at;
    if (at == received.size() || received[at] != n) missing.push_back(n);
  }
  if (!missing.empty()) {
    fault << missing.size() << " of " << from << ".." << to << " missing:";
    for (std::size_t i = 0; i < missing.size() && i < 20; ++i) fault << ' ' << missing[i];
    if (missing.size() > 20) fault << " ...";
  }
  return fault.str();
}

void Follow(ProgramRun& run, const std::function<void(const std::string&)>& observe, std::chrono::milliseconds wait) {
  run.LinesUntil(
      [&observe](const std::string& line) {
        // Accepting no line keeps a match from ending the call, so the observer goes on seeing
        // lines for the length of the wait.
        observe(line);
        return false;
      },
      wait);
}

void TwoWayTraffic::Pump(std::chrono::milliseconds wait) {
  Follow(
      m_simulator,
      [this](const std::string& line) {
        if (auto n = NumberAtTavelo(line)) m_atTavelo.push_back(*n);
        if (auto n = NumberSentByTavelo(line)) m_sentByTavelo = std::max(m_sentByTavelo, *n);
        if (line.find("-- scenario played") != std::string::npos) m_scenarioPlayed = true;
      },
      wait);
  // These lines are not evaluated; reading them keeps the proxy's output flowing during long
  // traffic.
  Follow(m_proxy, [](const std::string&) {}, std::chrono::milliseconds(1));
  // Takes what has queued up and stops at the first millisecond without a message.
  while (auto msg = test_support::NatsTestClient::Next(m_fromTavelo, 1)) {
    if (auto n = NumberOnBus(msg.get())) m_onBus.push_back(*n);
  }
}

// The condition is tested before the deadline, so one that already holds succeeds even with no
// time left. A round of pumping is not interrupted, so the call can overrun the timeout by that
// round.
bool TwoWayTraffic::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pump(std::chrono::milliseconds(20));
  }
  return true;
}

// The thread enters Run at once and uses the other members, so they must be initialised first;
// that follows their declaration order in the class, not the order of this list.
NumberedRouterPublisher::NumberedRouterPublisher(const std::string& busUrl, std::chrono::milliseconds gap)
    : m_client(busUrl), m_gap(gap), m_thread([this] { Run(); }) {}

// Joining before the read makes the result final: m_next is the number that would come next, so 6
// means that 5 was the last. A second call skips the join and returns the same number.
std::uint32_t NumberedRouterPublisher::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  return m_next.load() - 1;
}

bool NumberedRouterPublisher::Connected() const {
  return natsConnection_Status(m_client.Get()) == NATS_CONN_STATUS_CONNECTED;
}

void NumberedRouterPublisher::Run() {
  const test_support::Headers headers{{"Corvale-Sender", std::to_string(kOtherMember)}, {"Corvale-Call", "submit"}};
  auto next = std::chrono::steady_clock::now();
  while (!m_stop) {
    const std::uint32_t number = m_next.load();
    // While the bus is away the client keeps the publish and sends it on its return.
    m_client.TryPublish(kNumberedRouterSubject, NumberedRouterMessage(number), headers);
    // Raised only after the publish call, so every number below m_next has already been handed to
    // the client when another thread reads it.
    m_next.store(number + 1);
    // Counted from the previous due time, not from now: after a delay the loop catches up without
    // sleeping, and the average pace holds.
    next += m_gap;
    std::this_thread::sleep_until(next);  // the pace of the traffic, not a wait for an event
  }
  // Gives the last messages up to five seconds to reach the server before Stop can return.
  natsConnection_FlushTimeout(m_client.Get(), 5000);
}

// The ports are chosen before any server runs, so the nodes of a cluster can be given each other's
// route ports, and a node started again after Kill keeps its addresses.
BusNode::BusNode()
    : m_clientPort(test_support::PickFreeLoopbackPort()),
      m_routePort(test_support::PickFreeLoopbackPort()),
      m_monitorPort(test_support::PickFreeLoopbackPort()) {}

void BusNode::Start(const std::vector<std::uint16_t>& routesTo) {
  const std::string program = test_support::FindProgram("nats-server");
  if (program.empty()) throw std::runtime_error("nats-server is not installed (scripts/setup-deps installs it)");
  std::vector<std::string> args{"-a", "127.0.0.1", "-p", std::to_string(m_clientPort), "-m", std::to_string(m_monitorPort)};
  if (!routesTo.empty()) {
    args.insert(args.end(), {"--cluster", "nats://127.0.0.1:" + std::to_string(m_routePort)});
    std::string routes;
    for (std::uint16_t port : routesTo) routes += (routes.empty() ? "" : ",") + ("nats://127.0.0.1:" + std::to_string(port));
    args.insert(args.end(), {"--routes", routes});
  }
  m_process = std::make_unique<test_support::ChildProcess>(program, args, test_support::ChildProcess::Output::kDiscard);
  // A server that exits early ends the wait at once instead of using up the timeout; the second
  // port check then tells that case from success.
  if (!WaitUntil([this] { return m_process->Wait(std::chrono::milliseconds(0)) || test_support::LoopbackPortAccepts(m_clientPort); }) ||
      !test_support::LoopbackPortAccepts(m_clientPort)) {
    m_process.reset();
    throw std::runtime_error("nats-server did not come up on port " + std::to_string(m_clientPort));
  }
}

// SIGKILL also ends a frozen process and leaves the server no chance to close down in order.
void BusNode::Kill() {
  if (!m_process) return;
  m_process->Signal(SIGKILL);
  m_process->Wait(std::chrono::seconds(5));
  m_process.reset();
}

// A stopped process keeps its sockets, and the kernel still completes new connections up to the
// backlog, so a port that accepts does not prove the server is running.
void BusNode::Freeze() {
  if (m_process) m_process->Signal(SIGSTOP);
}

void BusNode::Thaw() {
  if (m_process) m_process->Signal(SIGCONT);
}

bool ListsClientSubscribedTo(const std::string& connections, const std::string& name, const std::string& subject) {
  const std::string nameField = "\"name\": \"" + name + "\"";
  for (std::size_t at = connections.find(nameField); at != std::string::npos;
       at = connections.find(nameField, at + 1)) {
    const std::size_t list = connections.find("\"subscriptions_list\": [", at);
    const std::size_t next = connections.find("\"cid\":", at);
    // A "cid" ahead of the list means the list belongs to a later connection. This relies on each
    // connection giving its cid before its name.
    if (list == std::string::npos || (next != std::string::npos && next < list)) continue;
    const std::size_t end = connections.find(']', list);
    // The quotes demand the whole subject, so a longer one that merely begins with it does not
    // match.
    if (connections.substr(list, end - list).find("\"" + subject + "\"") != std::string::npos) return true;
  }
  return false;
}

// A failed request gives an empty text and so false, which lets callers simply poll until the node
// answers.
bool BusNode::HasClientSubscribedTo(const std::string& name, const std::string& subject) const {
  return ListsClientSubscribedTo(HttpGet("127.0.0.1", m_monitorPort, "/connz?subs=1"), name, subject);
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

SilentTavelo::SilentTavelo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const int on = 1;
  const int small = kSilentReceiveBuffer;
  const sockaddr_in address = Loopback(port);
  // Set on the listener, so that accepted connections start with the small buffer.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 8) != 0) {
    ::close(fd);
    return;
  }
  // Set only once the socket listens; every earlier failure closes the descriptor and leaves the
  // member as it was.
  m_listener = fd;
}

SilentTavelo::~SilentTavelo() {
  for (int fd : m_connections) ::close(fd);
  if (m_listener >= 0) ::close(m_listener);
}

// The connection is kept open and unread until the destructor, so the peer's sends come to a halt
// once the buffers are full. Without a listener poll ignores the negative descriptor and the call
// times out with false.
bool SilentTavelo::Accept(std::chrono::milliseconds timeout) {
  pollfd p{m_listener, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
  const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  m_connections.push_back(fd);
  return true;
}

std::optional<long> ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // For "VmRSS:   12345 kB" stol skips the blanks and stops at the unit, giving 12345. A process
    // that is gone has no such line and gives no value.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

}  // namespace e2e
